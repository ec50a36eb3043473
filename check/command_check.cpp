// SPDX-License-Identifier: ISC
#include "check/command_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "check/fields.h"
#include "entropy/system_calls.h"
#include "support/memory.h"
#include "support/stored_double.h"

namespace check {

namespace {

constexpr const char* VERDICT_NAMES[] = {
    "ok", "constant", "slow", "fails", "missing", "over-credited", "unproven", "rejected",
};
static_assert(sizeof VERDICT_NAMES / sizeof VERDICT_NAMES[0] == VERDICT_REJECTED + 1);

// Where the runner's output callback keeps one run's output, up to limit
// bytes.
struct Capture {
    RunOutput* output;
    std::size_t capacity;
    std::size_t limit;
};

void keep_output(void* context, const unsigned char* data, std::size_t length) {
    auto* capture = static_cast<Capture*>(context);
    RunOutput* output = capture->output;
    length = std::min(length, capture->limit - output->length);
    if (length == 0) {
        return;
    }
    if (output->length + length > capture->capacity) {
        capture->capacity =
            std::min(std::max(capture->capacity * 2, output->length + length), capture->limit);
        output->data =
            static_cast<unsigned char*>(support::xrealloc(output->data, capture->capacity, 1));
    }
    std::memcpy(output->data + output->length, data, length);
    output->length += length;
}

// The middle value of count values (sorted in place), the lower of the two
// middle ones for an even count, so that every median is one that a run
// gave.
template <typename T>
T median(T* values, int count) {
    std::sort(values, values + count);
    return values[(count - 1) / 2];
}

bool same_output(const RunOutput& a, const RunOutput& b) {
    return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

int distinct_outputs(const RunOutput* outputs, int count) {
    int distinct = 0;
    for (int i = 0; i < count; ++i) {
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j) {
            seen = same_output(outputs[i], outputs[j]);
        }
        distinct += seen ? 0 : 1;
    }
    return distinct;
}

Verdict judge(const LineCheck& check, double slow_msec) {
    if (check.problem != nullptr) {
        return VERDICT_REJECTED;
    }
    if (!check.ran) {
        return VERDICT_MISSING;
    }
    if (check.failed != 0) {
        return VERDICT_FAILS;
    }
    if (check.constant) {
        return VERDICT_CONSTANT;
    }
    if (check.over_credited) {
        return VERDICT_OVER_CREDITED;
    }
    if (check.unproven) {
        return VERDICT_UNPROVEN;
    }
    if (check.median_msec > slow_msec) {
        return VERDICT_SLOW;
    }
    return VERDICT_OK;
}

}  // namespace

const char* verdict_name(Verdict verdict) { return VERDICT_NAMES[verdict]; }

bool is_executable_file(const char* path) {
    struct stat st;
    return entropy::sys::fstatat(AT_FDCWD, path, &st, 0) == 0 && S_ISREG(st.st_mode) &&
           entropy::sys::faccessat(AT_FDCWD, path, X_OK, 0) == 0;
}

void check_undefined(int line_number, const char* command_string, const char* path,
                     LineCheck* check) {
    *check = LineCheck{};
    check->line_number = line_number;
    check->command_string = command_string;
    check->path = path;
    check->verdict = VERDICT_MISSING;
}

void check_rejected(int line_number, const char* problem, LineCheck* check) {
    *check = LineCheck{};
    check->line_number = line_number;
    check->command_string = "";
    check->path = "";
    check->problem = problem;
    check->verdict = VERDICT_REJECTED;
}

void judge_credit(LineCheck* check) {
    const double credit = support::stored_double(check->credit);
    const bool judged = check->ran && check->failed == 0;
    check->constant = judged && check->distinct_outputs == 1;
    check->over_credited = judged && credit > static_cast<double>(check->information);
    check->unproven =
        judged && !check->over_credited && credit > support::stored_double(check->conservative);
    // The upper bound is a whole number of bytes that moves from one check
    // to the next by what single runs add: a credit within that spread, or
    // within the byte of the bound's resolution, may be judged otherwise
    // by another check.
    const double information = check->information;
    check->within_spread = judged && !check->constant &&
                           ((credit >= static_cast<double>(check->least_information) &&
                             credit <= static_cast<double>(check->most_information)) ||
                            (credit > information - 1.0 && credit < information + 1.0));
}

double suggested_estimate(int bytes, double credit) {
    if (bytes <= 0 || !(credit > 0.0)) {
        return 0.0;
    }
    const double estimate = credit / bytes;
    // Rounded down to SUGGESTED_DIGITS significant digits, then lowered
    // until the credit it gives is within the one it stands for.
    const double scale =
        std::pow(10.0, SUGGESTED_DIGITS - 1 - static_cast<int>(std::floor(std::log10(estimate))));
    double suggested = std::floor(estimate * scale) / scale;
    while (suggested > 0.0 && support::stored_double(entropy::command_credit(bytes, suggested)) >
                                  support::stored_double(credit)) {
        suggested = std::nextafter(suggested, 0.0);
    }
    return suggested;
}

std::size_t line_output_limit(int lines) {
    const auto share = FILE_OUTPUT_MAX / static_cast<std::size_t>(std::max(lines, 1));
    return std::min(share, MEASURED_OUTPUT_MAX);
}

void begin_check(entropy::EntropyCommand* record, int runs, std::size_t output_limit,
                 LineCheck* check) {
    *check = LineCheck{};
    check->output_limit = output_limit / static_cast<std::size_t>(runs);
    check->line_number = record->line_number;
    check->command_string = record->command_string;
    check->path = record->path;
    check->estimate = record->estimate;
    check->runs = runs;
    check->loaded = true;
    if (!is_executable_file(record->path)) {
        check->verdict = VERDICT_MISSING;
        return;
    }
    check->ran = true;
    const auto count = static_cast<std::size_t>(runs);
    check->outputs = static_cast<RunOutput*>(support::xcalloc(count, sizeof(RunOutput)));
    check->run_msec = static_cast<double*>(support::xcalloc(count, sizeof(double)));
    check->run_bytes = static_cast<int*>(support::xcalloc(count, sizeof(int)));
}

void run_check(entropy::EntropyCommand* record, LineCheck* check) {
    if (!check->ran) {
        return;
    }
    const int i = check->ended_well + check->failed;
    Capture capture = {&check->outputs[i], 0, check->output_limit};
    entropy::CommandRun run = {};
    run.output = keep_output;
    run.context = &capture;
    unsigned char digest[entropy::COMMAND_DIGEST_LENGTH];
    entropy::run_entropy_command(record, digest, &run);
    check->run_msec[i] = run.wall_msec;
    check->run_bytes[i] = run.bytes;
    if (check->ends[run.end]++ == 0) {
        check->details[run.end] = run.detail;
    }
    if (run.end == entropy::RUN_ENDED_WELL) {
        check->ended_well++;
    } else {
        check->failed++;
    }
}

void end_check(LineCheck* check, double slow_msec) {
    if (check->ran) {
        const int runs = check->ended_well + check->failed;
        check->median_msec = median(check->run_msec, runs);
        check->median_bytes = median(check->run_bytes, runs);
        check->distinct_outputs = distinct_outputs(check->outputs, runs);
        Information information = measured_information(check->outputs, runs);
        check->information = information.median;
        check->least_information = information.least;
        check->most_information = information.most;
        check->credit = entropy::command_credit(check->median_bytes, check->estimate);
        if (check->failed == 0) {
            check->conservative = conservative_estimate(
                check->outputs, runs,
                std::min(static_cast<double>(check->information), entropy::MAX_COMMAND_CREDIT));
            check->suggested = suggested_estimate(check->median_bytes, check->conservative);
        }
        judge_credit(check);
        for (int i = 0; i < runs; ++i) {
            if (check->outputs[i].data != nullptr) {
                support::xfree(check->outputs[i].data);
            }
        }
        support::xfree(check->run_bytes);
        support::xfree(check->run_msec);
        support::xfree(check->outputs);
        check->outputs = nullptr;
        check->run_msec = nullptr;
        check->run_bytes = nullptr;
    }
    check->verdict = judge(*check, slow_msec);
}

void summarize(const LineCheck* checks, int count, int runs, bool strict, FileSummary* summary) {
    *summary = FileSummary{};
    summary->lines = count;
    summary->runs = runs;
    for (int i = 0; i < count; ++i) {
        const LineCheck& check = checks[i];
        summary->loaded += check.loaded ? 1 : 0;
        summary->rejected += check.problem != nullptr ? 1 : 0;
        if (!check.ran) {
            continue;
        }
        summary->msec += check.median_msec;
        if (check.failed != 0) {
            continue;
        }
        summary->credit += check.credit;
        summary->over_credited += check.over_credited ? 1 : 0;
        summary->unproven += check.unproven ? 1 : 0;
        // What the compressor measures for a constant output is its own
        // overhead: such a line adds nothing.
        if (!check.constant) {
            summary->usable++;
            summary->within_spread += check.within_spread ? 1 : 0;
            summary->information +=
                std::min(check.information, static_cast<int>(entropy::MAX_COMMAND_CREDIT));
            summary->conservative += check.conservative;
        }
    }
    const bool refused = summary->over_credited != 0 || (strict && summary->unproven != 0);
    summary->status = summary->usable >= entropy::MIN_ENTROPY_COMMANDS && !refused ? 0 : 1;
}

}  // namespace check
