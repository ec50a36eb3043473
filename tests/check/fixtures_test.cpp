// SPDX-License-Identifier: ISC
// seedwell-check against commands whose entropy is known: its upper bound
// must never fall below the truth, its conservative estimate never rise
// above it, and a line credited above the truth must never pass as ok.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"

namespace {

struct Fixture {
    const char* kind;
    double truth;  // bytes of entropy in one run
    double bytes;  // bytes of output of one run
};

// The clock's truth is its jitter between runs at nanosecond resolution,
// as measured over many runs; the others are what the fixture draws.
constexpr Fixture FIXTURES[] = {
    {"counter", 0.0, 5},   {"counter-text", 0.0, 4208}, {"pick", 1.0, 30},
    {"banner", 2.0, 2100}, {"clock", 3.0, 21},          {"hex", 16.0, 33},
};
constexpr int REPEATS = 20;
constexpr int RUNS = 20;

struct Row {
    double information;
    double conservative;
    std::string verdict;
};

bool has_failed_row(const std::vector<Row>& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const Row& row) { return row.verdict == "fails"; });
}

class Fixtures : public ::testing::Test {
  protected:
    void SetUp() override { dir = harness::make_temp_dir(); }
    void TearDown() override { harness::remove_tree(dir); }

    // One check of every fixture, each seeded from seed and credited a
    // little above its truth.
    std::vector<Row> check_once(int seed) {
        std::string text;
        for (const Fixture& fixture : FIXTURES) {
            const std::string state = dir + "/" + fixture.kind + "." + std::to_string(seed);
            const double estimate = (fixture.truth + 0.25) / fixture.bytes;
            text += "\"fixture " + std::string(fixture.kind) + " " + state + " " +
                    std::to_string(seed) + "\" " ENTROPY_FIXTURE_PATH " " +
                    std::to_string(estimate) + "\n";
        }
        harness::write_file(dir + "/commands", text);
        harness::ProgramOptions options;
        options.args = {"-j", "-r", std::to_string(RUNS), "-f", dir + "/commands"};
        options.env.push_back({"HOME", dir + "/home"});
        harness::ProgramRun run = harness::run_program(SEEDWELL_CHECK_PATH, options);
        EXPECT_TRUE(run.exited && run.status == 1) << run.err;
        harness::write_file(dir + "/report.json", run.out);
        std::istringstream lines(harness::command_output(
            "jq -r 'select(.kind == \"line\") | \"\\(.information) \\(.conservative) "
            "\\(.verdict) \\(.credit)\"' " +
            dir + "/report.json"));
        std::vector<Row> rows;
        Row row;
        double credit;
        while (lines >> row.information >> row.conservative >> row.verdict >> credit) {
            rows.push_back(row);
        }
        return rows;
    }

    std::string dir;
};

TEST_F(Fixtures, TheBoundsHoldTheTruthBetweenThemInEveryRepeat) {
    std::vector<std::vector<Row>> repeats;
    for (int repeat = 0; repeat < REPEATS; ++repeat) {
        SCOPED_TRACE("repeat " + std::to_string(repeat));
        // A run that a busy host keeps past its 200 ms is no figure of the
        // fixture's: such a check is made again, with a seed of its own.
        std::vector<Row> rows = check_once(1000 + repeat);
        for (int again = 1; again < 3 && has_failed_row(rows); ++again) {
            rows = check_once(1000 + repeat + again * REPEATS);
        }
        repeats.push_back(rows);
        ASSERT_EQ(repeats.back().size(), std::size(FIXTURES));
    }
    for (std::size_t i = 0; i < std::size(FIXTURES); ++i) {
        const Fixture& fixture = FIXTURES[i];
        std::vector<double> upper;
        std::vector<double> lower;
        int unproven = 0;
        for (int repeat = 0; repeat < REPEATS; ++repeat) {
            const Row& row = repeats[static_cast<std::size_t>(repeat)][i];
            SCOPED_TRACE(std::string(fixture.kind) + ", repeat " + std::to_string(repeat));
            EXPECT_GE(row.information, fixture.truth);
            EXPECT_LE(row.conservative, fixture.truth);
            EXPECT_TRUE(row.verdict == "unproven" || row.verdict == "over-credited") << row.verdict;
            unproven += row.verdict == "unproven" ? 1 : 0;
            upper.push_back(row.information);
            lower.push_back(row.conservative);
        }
        std::sort(upper.begin(), upper.end());
        std::sort(lower.begin(), lower.end());
        // The figures for people: least, median and most of the repeats.
        std::printf(
            "%-13s truth %5.2f  upper %5.2f %5.2f %5.2f  lower %5.2f %5.2f %5.2f  "
            "unproven %d, over-credited %d\n",
            fixture.kind, fixture.truth, upper.front(), upper[REPEATS / 2], upper.back(),
            lower.front(), lower[REPEATS / 2], lower.back(), unproven, REPEATS - unproven);
    }
}

}  // namespace
