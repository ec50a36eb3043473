// SPDX-License-Identifier: ISC
#include "check/command_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// How many of the count digests (entropy::COMMAND_DIGEST_LENGTH bytes each) differ: the whole
// outputs, however much of them was kept.
int distinct_outputs(const unsigned char* digests, int count) {
    auto* order = static_cast<int*>(support::xcalloc(static_cast<std::size_t>(count), sizeof(int)));
    for (int i = 0; i < count; ++i) {
        order[i] = i;
    }
    const auto digest = [digests](int i) {
        return digests + static_cast<std::size_t>(i) * entropy::COMMAND_DIGEST_LENGTH;
    };
    std::sort(order, order + count, [&](int a, int b) {
        return std::memcmp(digest(a), digest(b), entropy::COMMAND_DIGEST_LENGTH) < 0;
    });
    int distinct = count > 0 ? 1 : 0;
    for (int i = 1; i < count; ++i) {
        distinct +=
            std::memcmp(digest(order[i]), digest(order[i - 1]), entropy::COMMAND_DIGEST_LENGTH) != 0
                ? 1
                : 0;
    }
    support::xfree(order);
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
    // A bound of what was not all measured refutes nothing; nor does one
    // that the credit passes by less than the bound can tell.
    const double information = support::stored_double(check->information);
    const bool measured = judged && !check->constant && !check->truncated;
    check->over_credited =
        judged &&
        (check->constant
             ? credit > 0.0
             : measured && credit > support::stored_double(information + INFORMATION_RESOLUTION));
    check->unproven =
        judged && !check->over_credited && credit > support::stored_double(check->conservative);
    check->within_spread = measured && !check->over_credited && credit > information;
}

double suggested_estimate(int bytes, double credit) {
    if (bytes <= 0 || !(credit > 0.0)) {
        return 0.0;
    }
    const double estimate = credit / bytes;
    // Rounded down to SUGGESTED_DIGITS significant digits, then lowered by
    // one in the last of them until the credit that the printed number gives
    // is within the one it stands for: a copy holds the printed number. A
    // logarithm rounded to a power of ten may put the first digit's place
    // one too high or low.
    int exponent = static_cast<int>(std::floor(std::log10(estimate)));
    if (std::pow(10.0, exponent) > estimate) {
        --exponent;
    } else if (std::pow(10.0, exponent + 1) <= estimate) {
        ++exponent;
    }
    const double scale = std::pow(10.0, SUGGESTED_DIGITS - 1 - exponent);
    for (double digits = std::floor(estimate * scale); digits > 0.0; digits -= 1.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*g", SUGGESTED_DIGITS, digits / scale);
        const double suggested = std::strtod(text, nullptr);
        if (support::stored_double(entropy::command_credit(bytes, suggested)) <=
            support::stored_double(credit)) {
            return suggested;
        }
    }
    return 0.0;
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
    check->digests =
        static_cast<unsigned char*>(support::xcalloc(count, entropy::COMMAND_DIGEST_LENGTH));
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
    std::memcpy(check->digests + static_cast<std::size_t>(i) * sizeof digest, digest,
                sizeof digest);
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
        for (int i = 0; i < runs; ++i) {
            check->truncated = check->truncated || static_cast<std::size_t>(check->run_bytes[i]) >
                                                       check->outputs[i].length;
        }
        check->median_msec = median(check->run_msec, runs);
        check->median_bytes = median(check->run_bytes, runs);
        check->distinct_outputs = distinct_outputs(check->digests, runs);
        check->information = measured_information(check->outputs, runs);
        check->credit = entropy::command_credit(check->median_bytes, check->estimate);
        if (check->failed == 0) {
            check->conservative = conservative_estimate(
                check->outputs, runs, std::min(check->information, entropy::MAX_COMMAND_CREDIT),
                &check->grouping);
        }
        judge_credit(check);
        for (int i = 0; i < runs; ++i) {
            if (check->outputs[i].data != nullptr) {
                support::xfree(check->outputs[i].data);
            }
        }
        support::xfree(check->digests);
        support::xfree(check->run_bytes);
        support::xfree(check->run_msec);
        support::xfree(check->outputs);
        check->outputs = nullptr;
        check->run_msec = nullptr;
        check->run_bytes = nullptr;
        check->digests = nullptr;
    }
    check->verdict = judge(*check, slow_msec);
}

void judge_file(LineCheck* checks, int count, int runs, bool strict, FileSummary* summary) {
    *summary = FileSummary{};
    summary->lines = count;
    summary->runs = runs;
    auto* groupings = static_cast<Grouping*>(
        support::xcalloc(static_cast<std::size_t>(count) + 1, sizeof(Grouping)));
    int grouped = 0;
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
            summary->information += std::min(check.information, entropy::MAX_COMMAND_CREDIT);
            summary->conservative_sum += check.conservative;
            if (check.conservative > 0.0) {
                groupings[grouped++] = check.grouping;
            }
        }
    }
    summary->conservative =
        std::min(joint_bits(groupings, grouped) / 8.0, summary->conservative_sum);
    support::xfree(groupings);
    // Each line's share: its own estimate, scaled so that the shares add up
    // to no more than what the lines show together.
    const double scale = summary->conservative < summary->conservative_sum
                             ? summary->conservative / summary->conservative_sum
                             : 1.0;
    for (int i = 0; i < count; ++i) {
        LineCheck& check = checks[i];
        release_grouping(&check.grouping);
        if (check.ran && check.failed == 0) {
            check.suggested = suggested_estimate(check.median_bytes, check.conservative * scale);
        }
    }
    summary->jointly_unproven =
        support::stored_double(summary->credit) > support::stored_double(summary->conservative);
    const bool refused = summary->over_credited != 0 ||
                         (strict && (summary->unproven != 0 || summary->jointly_unproven));
    summary->status = summary->usable >= entropy::MIN_ENTROPY_COMMANDS && !refused ? 0 : 1;
}

}  // namespace check
