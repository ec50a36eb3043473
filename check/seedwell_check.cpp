// SPDX-License-Identifier: ISC
#include "check/seedwell_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "check/command_check.h"
#include "check/command_copy.h"
#include "check/jitter_check.h"
#include "check/openssl_check.h"
#include "check/report.h"
#include "entropy/command_file.h"
#include "entropy/command_runner.h"
#include "entropy/process_policy.h"
#include "entropy/system_calls.h"
#include "entropy/transfer.h"
#include "support/log.h"
#include "support/memory.h"
#include "support/progname.h"

namespace check {

namespace {

// The lines that the loader skips, undefined or rejected, gathered while
// the file is loaded; the loader reports them by line number, in order.
struct SkippedLines {
    LineCheck* checks;
    int count;
    int capacity;
};

LineCheck* next_skipped(SkippedLines* lines) {
    if (lines->count == lines->capacity) {
        lines->capacity = lines->capacity == 0 ? 16 : lines->capacity * 2;
        lines->checks = static_cast<LineCheck*>(support::xrealloc(
            lines->checks, static_cast<std::size_t>(lines->capacity), sizeof(LineCheck)));
    }
    return &lines->checks[lines->count++];
}

void keep_undefined(void* context, int line_number, const char* command_string, const char* path) {
    check_undefined(line_number, support::xstrdup(command_string), support::xstrdup(path),
                    next_skipped(static_cast<SkippedLines*>(context)));
}

void keep_rejected(void* context, int line_number, const char* problem) {
    check_rejected(line_number, problem, next_skipped(static_cast<SkippedLines*>(context)));
}

// Every line of the file that names a command or was rejected, in file
// order; records[i] is the record of row i, null for a line that the
// loader skipped.
struct Rows {
    LineCheck* checks;
    entropy::EntropyCommand** records;
    int count;
    SkippedLines skipped;
};

// Loads the file and readies a row for each line, merged from the loader's
// records and the lines it skipped.
void load_rows(const char* file, int runs, Rows* rows) {
    *rows = Rows{};
    const entropy::SkippedLineObserver observer = {keep_undefined, &rows->skipped, keep_rejected};
    // Fewer than 16 usable lines are the report's business, not the end of
    // it, so the loader's result is not needed here.
    entropy::load_entropy_commands(file, &observer);
    int accepted = 0;
    while (entropy::entropy_commands[accepted].path != nullptr) {
        accepted++;
    }
    const std::size_t output_limit = line_output_limit(accepted);
    const SkippedLines& skipped = rows->skipped;
    rows->count = accepted + skipped.count;
    const auto size = static_cast<std::size_t>(rows->count) + 1;
    rows->checks = static_cast<LineCheck*>(support::xcalloc(size, sizeof(LineCheck)));
    rows->records = static_cast<entropy::EntropyCommand**>(
        support::xcalloc(size, sizeof(entropy::EntropyCommand*)));
    for (int i = 0, next_accepted = 0, next_skipped = 0; i < rows->count; ++i) {
        entropy::EntropyCommand* record = &entropy::entropy_commands[next_accepted];
        if (next_skipped < skipped.count &&
            (next_accepted == accepted ||
             skipped.checks[next_skipped].line_number < record->line_number)) {
            rows->checks[i] = skipped.checks[next_skipped++];
        } else {
            rows->records[i] = record;
            begin_check(record, runs, output_limit, &rows->checks[i]);
            next_accepted++;
        }
    }
}

void release_rows(Rows* rows) {
    for (int i = 0; i < rows->skipped.count; ++i) {
        const LineCheck& skipped = rows->skipped.checks[i];
        if (skipped.problem == nullptr) {
            support::xfree(const_cast<char*>(skipped.command_string));
            support::xfree(const_cast<char*>(skipped.path));
        }
    }
    if (rows->skipped.checks != nullptr) {
        support::xfree(rows->skipped.checks);
    }
    support::xfree(rows->records);
    support::xfree(rows->checks);
}

// Whether the progress is shown: on a terminal only.
bool shows_progress() { return entropy::sys::isatty(STDERR_FILENO) != 0; }

// The runs, made in turns: one run of every line, then the next pass.
void run_passes(Rows* rows, int runs) {
    const bool progress = shows_progress();
    for (int pass = 1; pass <= runs; ++pass) {
        for (int i = 0; i < rows->count; ++i) {
            entropy::EntropyCommand* record = rows->records[i];
            if (record == nullptr) {
                continue;
            }
            if (progress) {
                print_progress(stderr, pass, runs, i + 1, rows->count, record->command_string);
            }
            run_check(record, &rows->checks[i]);
        }
    }
    if (progress) {
        clear_progress(stderr);
    }
}

// Reckons every row and the summary, and makes the report in memory, into
// *text (released by the caller) and *length.
void make_report(Rows* rows, const Options& options, FileSummary* summary, char** text,
                 std::size_t* length) {
    std::FILE* report = open_memstream(text, length);
    if (report == nullptr) {
        support::log_fatal("Couldn't write the report: %s", std::strerror(errno));
    }
    const bool progress = shows_progress();
    for (int i = 0; i < rows->count; ++i) {
        if (progress && rows->records[i] != nullptr) {
            print_progress(stderr, 0, options.runs, i + 1, rows->count,
                           rows->records[i]->command_string);
        }
        end_check(&rows->checks[i], options.slow_msec);
    }
    if (progress) {
        clear_progress(stderr);
    }
    judge_file(rows->checks, rows->count, options.runs, options.strict, summary);
    print_report(report, rows->checks, rows->count, *summary, options.json);
    print_jitter_report(report, options.json);
    if (entropy::sys::fclose(report) != 0) {
        support::log_fatal("Couldn't write the report: %s", std::strerror(errno));
    }
}

// Writes the report whole through the descriptor: stdio gives up on a
// non-blocking output at its first EAGAIN, where the full-transfer loop
// waits until there is room. Returns false, having said why, when it
// cannot.
bool write_report(char* text, std::size_t length) {
    // A wait for room that runs out sets no error number of its own.
    errno = ETIMEDOUT;
    const std::size_t written = entropy::write_all(STDOUT_FILENO, text, length);
    if (written != length) {
        support::log_error(
            "Couldn't write the report: %s (%lu of %lu bytes written), exit status 1",
            std::strerror(errno), static_cast<unsigned long>(written),
            static_cast<unsigned long>(length));
        return false;
    }
    return true;
}

// The draw through OpenSSL's configuration, reported as a check is.
int report_openssl_seeding() {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* report = open_memstream(&text, &length);
    if (report == nullptr) {
        support::log_fatal("Couldn't write the report: %s", std::strerror(errno));
    }
    const int status = check_openssl_seeding(report);
    if (entropy::sys::fclose(report) != 0) {
        support::log_fatal("Couldn't write the report: %s", std::strerror(errno));
    }
    const bool written = write_report(text, length);
    std::free(text);
    return written ? status : 1;
}

// As seedwell readies itself: the children left for the runner to reap,
// the running command's group killed when an ending signal comes, a reader
// that has gone or a file-size limit made write errors, not deaths, and a
// closed standard output kept from the runner's null device, where the
// report would vanish.
void prepare_process() {
    entropy::occupy_closed_standard_descriptors();
    entropy::prepare_process_signals();
}

}  // namespace

int seedwell_check_main(int argc, char** argv) {
    prepare_process();
    support::progname = support::get_progname(argv[0]);
    support::log_init(argv[0], support::INFO, support::USER, 1);
    Options options;
    const int status = parse_options(argc, argv, &options);
    if (status != -1) {
        return status;
    }
    if (options.samples != 0) {
        return record_jitter_samples(options.samples);
    }
    if (options.openssl) {
        return report_openssl_seeding();
    }

    Rows rows;
    load_rows(options.file, options.runs, &rows);
    run_passes(&rows, options.runs);
    FileSummary summary;
    char* text = nullptr;
    std::size_t length = 0;
    make_report(&rows, options, &summary, &text, &length);
    bool done = options.copy == nullptr ||
                write_suggested_copy(options.file, options.copy, rows.checks, rows.count);
    release_rows(&rows);
    done = write_report(text, length) && done;
    std::free(text);
    return done ? summary.status : 1;
}

}  // namespace check
