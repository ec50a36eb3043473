// SPDX-License-Identifier: ISC
#include "check/report.h"

#include <cmath>
#include <cstring>

#include "entropy/command_file.h"
#include "support/escape.h"
#include "support/strlcpy.h"

namespace check {

namespace {

// A command string or a path is shorter than the line it was read from,
// and each of its bytes is escaped to at most four.
constexpr std::size_t SHOWN_TEXT_SIZE = 4 * (entropy::COMMAND_LINE_SIZE - 1) + 1;
constexpr std::size_t FAILURES_SIZE = 256;
constexpr std::size_t PROGRESS_COMMAND_CHARS = 48;

// How each way of failing is named; a detail follows where the run has one.
struct FailureName {
    entropy::RunEnd end;
    const char* name;
    bool has_detail;
};
constexpr FailureName FAILURE_NAMES[] = {
    {entropy::RUN_EXIT_STATUS, "exit status", true}, {entropy::RUN_SIGNAL, "signal", true},
    {entropy::RUN_TIMED_OUT, "timed out", false},    {entropy::RUN_STOPPED, "stopped", false},
    {entropy::RUN_WAIT_FAILED, "not reaped", false},
};

// text with its unprintable bytes, tabs and newlines escaped, into out
// (SHOWN_TEXT_SIZE bytes).
const char* shown(const char* text, char* out) {
    support::escape_string(
        out, text, SHOWN_TEXT_SIZE,
        support::ESC_OCTAL | support::ESC_CSTYLE | support::ESC_TAB | support::ESC_NEWLINE);
    return out;
}

// The length of the UTF-8 sequence that starts at p, or 0 when the bytes
// there are not one: a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate or a code point beyond U+10FFFF.
int utf8_sequence_length(const unsigned char* p) {
    int length;
    unsigned least;
    unsigned code;
    if (*p < 0x80) {
        return 1;
    }
    if ((*p & 0xe0) == 0xc0) {
        length = 2;
        least = 0x80;
        code = *p & 0x1f;
    } else if ((*p & 0xf0) == 0xe0) {
        length = 3;
        least = 0x800;
        code = *p & 0x0f;
    } else if ((*p & 0xf8) == 0xf0) {
        length = 4;
        least = 0x10000;
        code = *p & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        // The terminating NUL is no continuation byte, so a cut sequence
        // stops here without reading past the text.
        if ((p[i] & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (p[i] & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

// text as a JSON string. JSON text is UTF-8, so a byte that is not part of
// a UTF-8 sequence becomes U+FFFD, the replacement character, as JSON
// writers commonly give it; the table shows such bytes escaped.
void print_json_string(std::FILE* out, const char* text) {
    std::fputc('"', out);
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != '\0';) {
        const int length = utf8_sequence_length(p);
        if (length == 0) {
            std::fputs("\\ufffd", out);
            ++p;
            continue;
        }
        if (*p == '"' || *p == '\\') {
            std::fprintf(out, "\\%c", *p);
        } else if (*p < 0x20 || *p == 0x7f) {
            std::fprintf(out, "\\u%04x", *p);
        } else {
            std::fwrite(p, 1, static_cast<std::size_t>(length), out);
        }
        p += length;
    }
    std::fputc('"', out);
}

// value as a JSON number with the printf format given, or null when it is
// none: JSON has no infinity and no NaN, which an estimate such as "nan" or
// "1e999" in the command file leads to.
void print_json_number(std::FILE* out, const char* format, double value) {
    if (std::isfinite(value)) {
        std::fprintf(out, format, value);
    } else {
        std::fputs("null", out);
    }
}

// ,"name": and value, as print_json_number writes it.
void print_json_field(std::FILE* out, const char* name, const char* format, double value) {
    std::fprintf(out, ",\"%s\":", name);
    print_json_number(out, format, value);
}

const char* json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

void describe_failures(const LineCheck& check, char* out, std::size_t size) {
    out[0] = '\0';
    for (const FailureName& failure : FAILURE_NAMES) {
        int runs = check.ends[failure.end];
        if (runs == 0) {
            continue;
        }
        char part[64];
        if (failure.has_detail) {
            std::snprintf(part, sizeof part, "%s%d %s %d", out[0] != '\0' ? ", " : "", runs,
                          failure.name, check.details[failure.end]);
        } else {
            std::snprintf(part, sizeof part, "%s%d %s", out[0] != '\0' ? ", " : "", runs,
                          failure.name);
        }
        support::strlcat(out, part, size);
    }
}

void print_table_header(std::FILE* out) {
    std::fprintf(out, "%5s %3s %4s %8s %7s %4s %6s %6s %7s %9s  %-14s  %s\n", "line", "ok", "fail",
                 "ms", "bytes", "diff", "upper", "lower", "credit", "suggested", "verdict",
                 "command and program");
}

void print_table_row(std::FILE* out, const LineCheck& check) {
    if (check.problem != nullptr) {
        std::fprintf(out, "%5d %3s %4s %8s %7s %4s %6s %6s %7s %9s  %-14s  %s\n", check.line_number,
                     "-", "-", "-", "-", "-", "-", "-", "-", "-", verdict_name(check.verdict),
                     check.problem);
        return;
    }
    char command[SHOWN_TEXT_SIZE];
    char program[SHOWN_TEXT_SIZE];
    shown(check.command_string, command);
    shown(check.path, program);
    if (!check.ran) {
        std::fprintf(out, "%5d %3s %4s %8s %7s %4s %6s %6s %7s %9s  %-14s  \"%s\" %s\n",
                     check.line_number, "-", "-", "-", "-", "-", "-", "-", "-", "-",
                     verdict_name(check.verdict), command, program);
        return;
    }
    char failures[FAILURES_SIZE];
    describe_failures(check, failures, sizeof failures);
    char verdict[32];
    std::snprintf(verdict, sizeof verdict, "%s%s", verdict_name(check.verdict),
                  check.within_spread ? "*" : "");
    std::fprintf(out, "%5d %3d %4d %8.2f %7d %4d %6.2f %6.2f %7.2f %9.*g  %-14s  \"%s\" %s%s%s\n",
                 check.line_number, check.ended_well, check.failed, check.median_msec,
                 check.median_bytes, check.distinct_outputs, check.information, check.conservative,
                 check.credit, SUGGESTED_DIGITS, check.suggested, verdict, command, program,
                 failures[0] != '\0' ? ": " : "", failures);
}

void print_table_summary(std::FILE* out, const FileSummary& summary) {
    std::fprintf(out, "\nruns of each command: %d\n", summary.runs);
    std::fprintf(out, "lines that seedwell loads: %d of %d (it refuses a file of fewer than %d)\n",
                 summary.loaded, summary.lines, entropy::MIN_ENTROPY_COMMANDS);
    std::fprintf(out, "lines that add information: %d (a passing check needs %d)\n", summary.usable,
                 entropy::MIN_ENTROPY_COMMANDS);
    if (summary.rejected != 0) {
        std::fprintf(out, "lines that the loader rejects: %d\n", summary.rejected);
    }
    std::fprintf(out, "one run of the commands: %.2f ms\n", summary.msec);
    std::fprintf(out,
                 "credit: %.2f bytes; upper bound: %.2f bytes (the lines' bounds added, at most "
                 "%d a line)\n",
                 summary.credit, summary.information,
                 static_cast<int>(entropy::MAX_COMMAND_CREDIT));
    std::fprintf(out,
                 "conservative estimate: %.2f bytes for the lines together (their own estimates "
                 "add up to %.2f bytes, as if no line told anything of another)\n",
                 summary.conservative, summary.conservative_sum);
    if (summary.over_credited != 0) {
        std::fprintf(out,
                     "over-credited lines, constant or credited above their upper bound by more "
                     "than its resolution: %d\n",
                     summary.over_credited);
    }
    if (summary.unproven != 0) {
        std::fprintf(out, "unproven lines, credited above their conservative estimate only: %d\n",
                     summary.unproven);
    }
    if (summary.jointly_unproven) {
        std::fprintf(out,
                     "the credit is above the lines' joint conservative estimate: unproven as a "
                     "whole\n");
    }
    if (summary.within_spread != 0) {
        std::fprintf(out,
                     "* credit above the upper bound, but within its resolution of a byte "
                     "(another check may judge it otherwise): %d\n",
                     summary.within_spread);
    }
}

void print_json_row(std::FILE* out, const LineCheck& check) {
    std::fprintf(out, "{\"kind\":\"line\",\"line\":%d,", check.line_number);
    if (check.problem != nullptr) {
        std::fputs("\"problem\":", out);
        print_json_string(out, check.problem);
        std::fprintf(out, ",\"verdict\":\"%s\"}\n", verdict_name(check.verdict));
        return;
    }
    std::fputs("\"command\":", out);
    print_json_string(out, check.command_string);
    std::fputs(",\"program\":", out);
    print_json_string(out, check.path);
    if (!check.ran) {
        std::fprintf(
            out,
            ",\"estimate\":null,\"runs\":0,\"ended_well\":0,\"failed\":0,\"failures\":\"\","
            "\"msec\":null,\"bytes\":null,\"distinct\":null,\"truncated\":false,"
            "\"information\":null,\"conservative\":null,\"credit\":null,\"suggested\":null,"
            "\"constant\":false,\"over_credited\":false,\"unproven\":false,"
            "\"within_spread\":false,\"verdict\":\"%s\"}\n",
            verdict_name(check.verdict));
        return;
    }
    char failures[FAILURES_SIZE];
    describe_failures(check, failures, sizeof failures);
    print_json_field(out, "estimate", "%.15g", check.estimate);
    std::fprintf(out, ",\"runs\":%d,\"ended_well\":%d,\"failed\":%d,\"failures\":", check.runs,
                 check.ended_well, check.failed);
    print_json_string(out, failures);
    print_json_field(out, "msec", "%.2f", check.median_msec);
    std::fprintf(out, ",\"bytes\":%d,\"distinct\":%d,\"truncated\":%s", check.median_bytes,
                 check.distinct_outputs, json_bool(check.truncated));
    print_json_field(out, "information", "%.2f", check.information);
    print_json_field(out, "conservative", "%.4f", check.conservative);
    print_json_field(out, "credit", "%.2f", check.credit);
    print_json_field(out, "suggested", SUGGESTED_FORMAT, check.suggested);
    std::fprintf(out,
                 ",\"constant\":%s,\"over_credited\":%s,\"unproven\":%s,\"within_spread\":%s,"
                 "\"verdict\":\"%s\"}\n",
                 json_bool(check.constant), json_bool(check.over_credited),
                 json_bool(check.unproven), json_bool(check.within_spread),
                 verdict_name(check.verdict));
}

void print_json_summary(std::FILE* out, const FileSummary& summary) {
    std::fprintf(out,
                 "{\"kind\":\"summary\",\"lines\":%d,\"loaded\":%d,\"rejected\":%d,\"runs\":%d,"
                 "\"usable\":%d,\"needed\":%d",
                 summary.lines, summary.loaded, summary.rejected, summary.runs, summary.usable,
                 entropy::MIN_ENTROPY_COMMANDS);
    print_json_field(out, "msec", "%.2f", summary.msec);
    print_json_field(out, "credit", "%.2f", summary.credit);
    print_json_field(out, "information", "%.2f", summary.information);
    print_json_field(out, "conservative", "%.4f", summary.conservative);
    print_json_field(out, "conservative_sum", "%.4f", summary.conservative_sum);
    std::fprintf(out,
                 ",\"over_credited\":%d,\"unproven\":%d,\"jointly_unproven\":%s,"
                 "\"within_spread\":%d,\"status\":%d}\n",
                 summary.over_credited, summary.unproven, json_bool(summary.jointly_unproven),
                 summary.within_spread, summary.status);
}

void print_report(std::FILE* out, const LineCheck* checks, int count, const FileSummary& summary,
                  bool json) {
    if (!json) {
        print_table_header(out);
    }
    for (int i = 0; i < count; ++i) {
        if (json) {
            print_json_row(out, checks[i]);
        } else {
            print_table_row(out, checks[i]);
        }
    }
    if (json) {
        print_json_summary(out, summary);
    } else {
        print_table_summary(out, summary);
    }
}

void print_progress(std::FILE* out, int pass, int passes, int index, int count,
                    const char* command_string) {
    char command[SHOWN_TEXT_SIZE];
    shown(command_string, command);
    if (pass == 0) {
        std::fprintf(out, "\rfigures of %d runs, command %d of %d: %.*s\033[K", passes, index,
                     count, static_cast<int>(PROGRESS_COMMAND_CHARS), command);
    } else {
        std::fprintf(out, "\rrun %d of %d, command %d of %d: %.*s\033[K", pass, passes, index,
                     count, static_cast<int>(PROGRESS_COMMAND_CHARS), command);
    }
    std::fflush(out);
}

void clear_progress(std::FILE* out) {
    std::fputs("\r\033[K", out);
    std::fflush(out);
}

}  // namespace check
