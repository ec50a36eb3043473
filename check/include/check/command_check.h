// SPDX-License-Identifier: ISC
// One line of a command file, judged: its command run a number of times,
// started by the entropy helper's own runner, and the figures of its runs.
#pragma once

#include "check/fields.h"
#include "check/information.h"
#include "entropy/command_file.h"
#include "entropy/command_runner.h"

namespace check {

// The verdicts, one per line. When several apply, the first of rejected,
// missing, fails, constant, over-credited, unproven, slow wins: a line that
// cannot run, or does not run reliably, is judged by that alone; a constant
// output adds nothing whatever its credit; a credit that is refuted or not
// supported matters more than time.
enum Verdict : int {
    VERDICT_OK,             // credit supported by the conservative estimate, and fast
    VERDICT_CONSTANT,       // every output the same
    VERDICT_SLOW,           // median wall time above the limit
    VERDICT_FAILS,          // a run ended with an exit status, a signal or a time-out
    VERDICT_MISSING,        // undefined program, or not an executable file
    VERDICT_OVER_CREDITED,  // the credit exceeds the upper bound by more than its resolution
    VERDICT_UNPROVEN,       // the credit exceeds the conservative estimate only
    VERDICT_REJECTED,       // the loader rejected the line
};

// The verdict's name as the report prints it.
const char* verdict_name(Verdict verdict);

inline constexpr int RUN_END_KINDS = entropy::RUN_WAIT_FAILED + 1;

struct LineCheck {
    int line_number;
    std::size_t output_limit;    // the most output kept of one run
    const char* command_string;  // valid as long as the command table
    const char* path;
    double estimate;  // 0 for an undefined program, whose line has none read
    bool loaded;      // seedwell's loader keeps the line
    bool ran;         // false for a missing program: then no figures below
    int runs;
    int ended_well;
    int failed;
    int ends[RUN_END_KINDS];     // runs per way of ending
    int details[RUN_END_KINDS];  // the exit status or signal of the first such run
    double median_msec;          // wall time from the start to the reap
    int median_bytes;
    int distinct_outputs;  // how many of the whole outputs differ from each other
    bool truncated;        // a run wrote more than its share: its figures are of a part
    double information;    // the upper bound: the measured information, in bytes
    double conservative;   // the conservative estimate, in bytes
    double credit;         // median bytes x estimate, at most entropy::MAX_COMMAND_CREDIT
    double suggested;      // an estimate per byte whose credit the line's share supports
    // Flags; each is set whenever it applies, whatever the verdict.
    bool constant;  // every run ended well with the same output
    // Every run ended well, and the line is constant with a credit, or was
    // measured whole with a credit above information + INFORMATION_RESOLUTION.
    bool over_credited;
    bool unproven;  // every run ended well, not over-credited, and credit > conservative
    // Measured whole and not constant, with a credit above the upper bound
    // but within its resolution: another check may judge it otherwise.
    bool within_spread;
    const char* problem;  // a rejected line: what the loader found wrong
    Verdict verdict;
    // What the runs left for end_check, which releases it.
    RunOutput* outputs;
    double* run_msec;
    int* run_bytes;
    unsigned char* digests;  // each run's digest, as seedwell hashes its output
    // What end_check leaves for judge_file, which releases it: the runs'
    // grouping by what the conservative estimate counted.
    Grouping grouping;
};

// The most output that each of lines lines checked together may keep of
// all its runs: MEASURED_OUTPUT_MAX, or less when the lines would hold more
// than FILE_OUTPUT_MAX together.
std::size_t line_output_limit(int lines);

// Whether path names a regular file that this process may execute.
bool is_executable_file(const char* path);

// A line of an accepted record is judged in three steps, so that the runs of
// all lines can be made in turns, one run of every line after another, as
// successive runs of seedwell would make them: begin_check prepares for runs
// runs (>= 2) that keep output_limit bytes of output between them, or finds
// the program missing when it is not an executable file; run_check runs the command once more
// through run_entropy_command, keeping its output for the measure (nothing for a missing program);
// end_check reckons the line's own figures and its verdict, with slow_msec
// the median time above which the line is slow; judge_file then judges the
// lines together.
void begin_check(entropy::EntropyCommand* record, int runs, std::size_t output_limit,
                 LineCheck* check);
void run_check(entropy::EntropyCommand* record, LineCheck* check);
void end_check(LineCheck* check, double slow_msec);

// Judges a line whose program is undefined: missing. The texts are kept,
// not copied.
void check_undefined(int line_number, const char* command_string, const char* path,
                     LineCheck* check);

// Judges a line that the loader rejected for problem (kept, not copied).
void check_rejected(int line_number, const char* problem, LineCheck* check);

// Sets check's flags from its credit, its bounds and its runs, comparing
// stored doubles: a credit equal to a bound is not above it.
void judge_credit(LineCheck* check);

// Significant digits of a suggested estimate, and the printf conversion
// that writes one with them, as the report and the copy do.
inline constexpr int SUGGESTED_DIGITS = 4;
static_assert(SUGGESTED_DIGITS > 0 && SUGGESTED_DIGITS < 10);
inline constexpr char SUGGESTED_FORMAT[] = {'%', '.', '0' + SUGGESTED_DIGITS, 'g', '\0'};

// The estimate per byte, at most SUGGESTED_DIGITS significant digits and the
// very number that they print as, whose credit for bytes of output is as
// near to credit as it goes without exceeding it; 0 for no bytes or no
// credit.
double suggested_estimate(int bytes, double credit);

// The judgement of a whole file.
struct FileSummary {
    int lines;           // rows: accepted, undefined and rejected lines
    int loaded;          // lines that seedwell's loader keeps
    int rejected;        // lines that the loader rejects
    int runs;            // runs of each line
    int usable;          // lines that add information: they ran well and not constant
    int over_credited;   // lines with over_credited set
    int unproven;        // lines with unproven set
    int within_spread;   // usable lines with within_spread set
    double msec;         // one run of every line that ran: the sum of the medians
    double credit;       // the credit of the lines whose runs all ended well
    double information;  // upper bounds of the usable lines, each up to entropy::MAX_COMMAND_CREDIT
    // What the usable lines' runs show together: the joint estimate of
    // their groupings, at most conservative_sum.
    double conservative;
    // The usable lines' conservative estimates added up, as if no line could
    // tell anything of another: no figure of what the file holds.
    double conservative_sum;
    bool jointly_unproven;  // credit > conservative
    int status;  // 0: at least MIN_ENTROPY_COMMANDS usable, none over-credited, and, if strict,
                 // none unproven and not jointly unproven; else 1
};

// Judges the lines of a file together, after end_check of each: the joint
// conservative estimate, each line's share of it (its own estimate, scaled
// down so that the shares add up to no more than the joint one) and its
// suggested estimate, which the share supports, and the summary. Releases
// the lines' groupings.
void judge_file(LineCheck* checks, int count, int runs, bool strict, FileSummary* summary);

}  // namespace check
