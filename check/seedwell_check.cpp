// SPDX-License-Identifier: ISC
#include "check/seedwell_check.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "check/command_check.h"
#include "check/report.h"
#include "entropy/command_file.h"
#include "entropy/command_runner.h"
#include "entropy/process_policy.h"
#include "entropy/system_calls.h"
#include "support/getopt.h"
#include "support/log.h"
#include "support/memory.h"
#include "support/progname.h"
#include "support/transfer.h"

namespace check {

namespace {

// The file seedwell reads; the loader maps it as it does for seedwell.
constexpr char DEFAULT_COMMAND_FILE[] = "/etc/zel/zel_prng_cmds";

// The undefined lines, gathered while the file is loaded; the loader
// reports them by line number, in order.
struct UndefinedLines {
    LineCheck* checks;
    int count;
    int capacity;
};

void keep_undefined(void* context, int line_number, const char* command_string, const char* path) {
    auto* lines = static_cast<UndefinedLines*>(context);
    if (lines->count == lines->capacity) {
        lines->capacity = lines->capacity == 0 ? 16 : lines->capacity * 2;
        lines->checks = static_cast<LineCheck*>(support::xrealloc(
            lines->checks, static_cast<std::size_t>(lines->capacity), sizeof(LineCheck)));
    }
    check_undefined(line_number, support::xstrdup(command_string), support::xstrdup(path),
                    &lines->checks[lines->count++]);
}

// The whole of text as a number of runs from MIN_RUNS to MAX_RUNS, or -1.
int parse_runs(const char* text) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < MIN_RUNS || value > MAX_RUNS) {
        return -1;
    }
    return static_cast<int>(value);
}

// The whole of text as a finite number of milliseconds, 0 or more, or -1.
double parse_msec(const char* text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0.0) {
        return -1.0;
    }
    return value;
}

int usage_error() {
    usage(stderr);
    return STATUS_USAGE;
}

}  // namespace

void usage(std::FILE* out) {
    std::fprintf(out, "Usage: %s [-j] [-f file] [-r runs] [-t ms]\n", support::progname);
    std::fprintf(out, "  -f file     Command file to check (default %s)\n", DEFAULT_COMMAND_FILE);
    std::fprintf(out, "  -r runs     Runs of each command, %d to %d (default %d)\n", MIN_RUNS,
                 MAX_RUNS, DEFAULT_RUNS);
    std::fprintf(out, "  -t ms       Median time above which a command is slow (default %g)\n",
                 DEFAULT_SLOW_MSEC);
    std::fprintf(out, "  -j          Rows and summary as JSON lines\n");
    std::fprintf(out, "  -h          Show this text\n");
}

int seedwell_check_main(int argc, char** argv) {
    // As seedwell readies itself: the children left for the runner to reap,
    // the running command's group killed when an ending signal comes, and
    // a closed standard output kept from the runner's null device, where
    // the report would vanish.
    entropy::prepare_process_signals();
    entropy::occupy_closed_standard_descriptors();
    support::progname = support::get_progname(argv[0]);
    support::log_init(argv[0], support::INFO, support::USER, 1);

    const char* file = DEFAULT_COMMAND_FILE;
    int runs = DEFAULT_RUNS;
    double slow_msec = DEFAULT_SLOW_MSEC;
    bool json = false;
    int option;
    while ((option = support::getopt(argc, argv, "f:r:t:jh")) != -1) {
        switch (option) {
        case 'f':
            file = support::optarg;
            break;
        case 'r':
            runs = parse_runs(support::optarg);
            if (runs == -1) {
                support::log_error("Invalid number of runs: %.100s", support::optarg);
                return usage_error();
            }
            break;
        case 't':
            slow_msec = parse_msec(support::optarg);
            if (slow_msec < 0.0) {
                support::log_error("Invalid time in milliseconds: %.100s", support::optarg);
                return usage_error();
            }
            break;
        case 'j':
            json = true;
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            return usage_error();
        }
    }
    if (support::optind < argc) {
        support::log_error("Unexpected argument: %.100s", argv[support::optind]);
        return usage_error();
    }

    UndefinedLines undefined = {};
    const entropy::UndefinedLineObserver observer = {keep_undefined, &undefined};
    // Fewer than 16 usable lines are the report's business, not the end of
    // it, so the loader's result is not needed here.
    entropy::load_entropy_commands(file, &observer);
    int accepted = 0;
    while (entropy::entropy_commands[accepted].path != nullptr) {
        accepted++;
    }

    const std::size_t output_limit = line_output_limit(accepted);

    // The rows in file order, merged from the two lists; records[i] is the
    // record of row i, null for an undefined line.
    const int count = accepted + undefined.count;
    const auto rows = static_cast<std::size_t>(count) + 1;
    auto* checks = static_cast<LineCheck*>(support::xcalloc(rows, sizeof(LineCheck)));
    auto* records = static_cast<entropy::EntropyCommand**>(
        support::xcalloc(rows, sizeof(entropy::EntropyCommand*)));
    for (int i = 0, next_accepted = 0, next_undefined = 0; i < count; ++i) {
        entropy::EntropyCommand* record = &entropy::entropy_commands[next_accepted];
        if (next_undefined < undefined.count &&
            (next_accepted == accepted ||
             undefined.checks[next_undefined].line_number < record->line_number)) {
            checks[i] = undefined.checks[next_undefined++];
        } else {
            records[i] = record;
            begin_check(record, runs, output_limit, &checks[i]);
            next_accepted++;
        }
    }

    const bool progress = entropy::sys::isatty(STDERR_FILENO) != 0;
    for (int pass = 1; pass <= runs; ++pass) {
        for (int i = 0; i < count; ++i) {
            if (records[i] == nullptr) {
                continue;
            }
            if (progress) {
                print_progress(stderr, pass, runs, i + 1, count, records[i]->command_string);
            }
            run_check(records[i], &checks[i]);
        }
    }
    if (progress) {
        clear_progress(stderr);
    }

    // The report is made in memory and written whole through the
    // descriptor: stdio gives up on a non-blocking output at its first
    // EAGAIN, where the full-transfer loop waits until there is room.
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* report = open_memstream(&text, &length);
    if (report == nullptr) {
        support::log_fatal("Couldn't write the report: %s", std::strerror(errno));
    }
    if (!json) {
        print_table_header(report);
    }
    for (int i = 0; i < count; ++i) {
        end_check(&checks[i], slow_msec);
        if (json) {
            print_json_row(report, checks[i]);
        } else {
            print_table_row(report, checks[i]);
        }
    }

    FileSummary summary;
    summarize(checks, count, &summary);
    if (json) {
        print_json_summary(report, summary);
    } else {
        print_table_summary(report, summary);
    }
    support::xfree(records);
    support::xfree(checks);
    for (int i = 0; i < undefined.count; ++i) {
        support::xfree(const_cast<char*>(undefined.checks[i].command_string));
        support::xfree(const_cast<char*>(undefined.checks[i].path));
    }
    if (undefined.checks != nullptr) {
        support::xfree(undefined.checks);
    }
    bool written = std::fclose(report) == 0;
    // A wait for room that runs out sets no error number of its own.
    errno = ETIMEDOUT;
    written = written &&
              support::transfer_all(support::transfer_write, STDOUT_FILENO, text, length) == length;
    const int write_errno = errno;
    std::free(text);
    if (!written) {
        support::log_error("Couldn't write the report: %s", std::strerror(write_errno));
        return 1;
    }
    return summary.status;
}

}  // namespace check
