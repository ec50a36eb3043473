// SPDX-License-Identifier: ISC
// seedwell-check against commands whose entropy is known: its upper bound
// must never fall below the truth, its conservative estimate never rise
// above it (nor above what distinct outputs show), each line must get the
// verdict that its credit deserves, and lines that print the same byte
// must together support no more than that byte.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/fields.h"
#include "program.h"

namespace {

struct Fixture {
    const char* kind;
    double truth;         // bytes of entropy in one run
    double credit;        // bytes credited to one run
    const char* verdict;  // what every check must judge
    // A deterministic output that no outside test can tell from noise: its
    // estimate may reach what distinct outputs show, never more.
    bool looks_random;
};

// Credited a little above the truth, which no check can support, except
// the bit, credited just below a truth smaller than the bound's resolution,
// which no check may refute, and the hashed counter, which passes for the
// noise that it looks like.
constexpr Fixture FIXTURES[] = {
    {"counter", 0.0, 0.25, "unproven", false},
    {"counter-text", 0.0, 0.25, "unproven", false},
    {"hex-counter", 0.0, 0.25, "unproven", false},
    {"hashed-counter", 0.0, 0.25, "ok", true},
    {"pick", 1.0, 1.25, "unproven", false},
    {"banner", 2.0, 2.25, "unproven", false},
    // Its jitter between runs at nanosecond resolution, as measured over
    // many runs.
    {"clock", 3.0, 3.25, "unproven", false},
    {"hex", 16.0, 16.25, "unproven", false},
    {"forms", 1.0, 1.25, "unproven", false},
    {"parity", 1.0, 1.25, "unproven", false},
    {"bit", 0.125, 0.10, "unproven", false},
    {"padded", 0.5, 0.75, "unproven", false},
};
// One byte, printed by eight lines in eight forms, each credited a part of
// it that its runs support alone but not all eight together.
constexpr int BYTE_LINES = 8;
constexpr double BYTE_LINE_CREDIT = 0.1;
// How far a figure may move as the JSON lines print it, with four decimals.
constexpr double PRINTED = 0.00005;

struct Row {
    double information = 0.0;
    double conservative = 0.0;
    std::string verdict;
};

struct Report {
    std::vector<Row> rows;
    double conservative = 0.0;  // the file's, all lines together
};

bool has_failed_row(const Report& report) {
    return std::any_of(report.rows.begin(), report.rows.end(),
                       [](const Row& row) { return row.verdict == "fails"; });
}

class Fixtures : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { dir = harness::make_temp_dir(); }
    void TearDown() override { harness::remove_tree(dir); }

    // A line of the fixture of kind, credited credit bytes for what its
    // first run prints.
    std::string line(const std::string& kind, int seed, double credit) {
        const std::string state = dir + "/" + kind + "." + std::to_string(seed);
        const std::string command =
            ENTROPY_FIXTURE_PATH " " + kind + " " + state + " " + std::to_string(seed);
        const double bytes = static_cast<double>(harness::command_output(command).size());
        std::remove(state.c_str());
        char estimate[32];
        std::snprintf(estimate, sizeof estimate, "%.17g", credit / bytes);
        return "\"fixture " + kind + " " + state + " " + std::to_string(seed) +
               "\" " ENTROPY_FIXTURE_PATH " " + estimate + "\n";
    }

    Report check(const std::string& text) {
        harness::write_file(dir + "/commands", text);
        harness::ProgramOptions options;
        options.args = {"-j", "-r", std::to_string(GetParam()), "-f", dir + "/commands"};
        options.env.push_back({"HOME", dir + "/home"});
        harness::ProgramRun run = harness::run_program(SEEDWELL_CHECK_PATH, options);
        EXPECT_TRUE(run.exited && run.status == 1) << run.err;
        harness::write_file(dir + "/report.json", run.out);
        std::istringstream lines(harness::command_output(
            "jq -r 'if .kind == \"line\" then \"\\(.information) \\(.conservative) "
            "\\(.verdict)\" else \"summary \\(.conservative)\" end' " +
            dir + "/report.json"));
        Report report;
        for (std::string first; lines >> first;) {
            if (first == "summary") {
                lines >> report.conservative;
                continue;
            }
            Row row;
            row.information = std::stod(first);
            lines >> row.conservative >> row.verdict;
            report.rows.push_back(row);
        }
        return report;
    }

    // One check of every fixture, then one of the byte lines, each seeded
    // from seed. A run that a busy host keeps past its 200 ms is no figure
    // of the fixture's: such a check is made again, with a seed of its own.
    void check_all(int seed, Report* fixtures, Report* bytes) {
        for (int again = 0; again < 3; ++again, seed += 1000) {
            std::string text;
            for (const Fixture& fixture : FIXTURES) {
                text += line(fixture.kind, seed, fixture.credit);
            }
            *fixtures = check(text);
            text.clear();
            for (int form = 0; form < BYTE_LINES; ++form) {
                text += line("byte" + std::to_string(form), seed, BYTE_LINE_CREDIT);
            }
            *bytes = check(text);
            if (!has_failed_row(*fixtures) && !has_failed_row(*bytes)) {
                return;
            }
        }
    }

    std::string dir;
};

// The figures for people: least, median and most of the repeats.
void print_spread(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("  %s %5.2f %5.2f %5.2f", what, values.front(), values[values.size() / 2],
                values.back());
}

TEST_P(Fixtures, TheBoundsHoldTheTruthBetweenThemInEveryRepeat) {
    const int runs = GetParam();
    const int repeats = runs >= 100 ? 5 : 10;
    // What runs whose outputs all differ show at most.
    const double distinct = check::most_common_value_bits(1, runs) / 8.0;
    std::vector<Report> repeated;
    std::vector<double> joint;
    std::vector<double> byte_lines;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        SCOPED_TRACE("repeat " + std::to_string(repeat));
        Report fixtures;
        Report bytes;
        check_all(1000 + repeat, &fixtures, &bytes);
        ASSERT_EQ(fixtures.rows.size(), std::size(FIXTURES));
        ASSERT_EQ(bytes.rows.size(), static_cast<std::size_t>(BYTE_LINES));
        repeated.push_back(fixtures);

        // The lines each support their part alone, and no more than the
        // byte together, however many forms print it.
        double most = 0.0;
        for (const Row& row : bytes.rows) {
            EXPECT_GE(row.information, 1.0);
            EXPECT_LE(row.conservative, std::min(1.0, distinct) + PRINTED);
            EXPECT_EQ(row.verdict, "ok");
            most = std::max(most, row.conservative);
            byte_lines.push_back(row.conservative);
        }
        EXPECT_LE(bytes.conservative, most + 2 * PRINTED);
        joint.push_back(bytes.conservative);
    }
    std::printf("-r %d, %d repeats: bytes of a run, least, median and most\n", runs, repeats);
    for (std::size_t i = 0; i < std::size(FIXTURES); ++i) {
        const Fixture& fixture = FIXTURES[i];
        std::vector<double> upper;
        std::vector<double> lower;
        for (const Report& report : repeated) {
            const Row& row = report.rows[i];
            SCOPED_TRACE(fixture.kind);
            EXPECT_GE(row.information, fixture.truth);
            EXPECT_LE(row.conservative,
                      (fixture.looks_random ? distinct : fixture.truth) + PRINTED);
            EXPECT_LE(row.conservative, distinct + PRINTED);
            EXPECT_EQ(row.verdict, fixture.verdict);
            upper.push_back(row.information);
            lower.push_back(row.conservative);
        }
        std::printf("%-15s truth %5.3f credit %5.2f", fixture.kind, fixture.truth, fixture.credit);
        print_spread("upper", upper);
        print_spread("lower", lower);
        std::printf("  %s\n", fixture.verdict);
    }
    std::printf("%d lines of one byte (truth 1.000), each credited %.2f:", BYTE_LINES,
                BYTE_LINE_CREDIT);
    print_spread("a line", byte_lines);
    print_spread("together", joint);
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, Fixtures, ::testing::Values(20, 100));

}  // namespace
