// SPDX-License-Identifier: ISC
#include "check/command_check.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program.h"
#include "support/log.h"

namespace {

TEST(CommandCheck, TheLinesOfAFileTogetherKeepNoMoreThanTheFilesShare) {
    struct Case {
        int lines;
        std::size_t limit;
    };
    const Case cases[] = {
        {0, check::MEASURED_OUTPUT_MAX},       {1, check::MEASURED_OUTPUT_MAX},
        {8, check::MEASURED_OUTPUT_MAX},       {9, check::FILE_OUTPUT_MAX / 9},
        {1000, check::FILE_OUTPUT_MAX / 1000}, {1000000, check::FILE_OUTPUT_MAX / 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::size_t limit = check::line_output_limit(c.lines);
        EXPECT_EQ(limit, c.limit);
        EXPECT_LE(limit * static_cast<std::size_t>(c.lines), check::FILE_OUTPUT_MAX);
    }
}

TEST(CommandCheck, EachRunKeepsItsShareOfTheLinesOutputAndCountsTheRest) {
    std::signal(SIGPIPE, SIG_IGN);
    support::log_init(nullptr, support::INFO, support::USER, 1);
    std::string dir = harness::make_temp_dir();
    const std::string script = dir + "/writer";
    harness::write_file(script, "#!/bin/sh\nhead -c 65536 /dev/zero\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);

    std::string name = "writer";
    entropy::EntropyCommand record = {};
    record.estimate = 0.01;
    record.penalty = 1;
    record.path = const_cast<char*>(script.c_str());
    record.args[0] = name.data();
    record.command_string = name.data();

    constexpr int RUNS = 2;
    constexpr std::size_t LIMIT = 8192;
    check::LineCheck line;
    check::begin_check(&record, RUNS, LIMIT, &line);
    ASSERT_TRUE(line.ran);
    for (int run = 0; run < RUNS; ++run) {
        check::run_check(&record, &line);
    }
    for (int run = 0; run < RUNS; ++run) {
        EXPECT_EQ(line.outputs[run].length, LIMIT / RUNS);
        EXPECT_EQ(line.run_bytes[run], 65536);
    }
    check::end_check(&line, 1000.0);
    EXPECT_EQ(line.ended_well, RUNS);
    EXPECT_EQ(line.median_bytes, 65536);
    EXPECT_TRUE(line.truncated);
    EXPECT_EQ(line.outputs, nullptr);
    check::FileSummary summary;
    check::judge_file(&line, 1, RUNS, false, &summary);
    EXPECT_EQ(line.grouping.values, nullptr);
    harness::remove_tree(dir);
}

// A line that ran well, with these figures, judged.
check::LineCheck judged(int bytes, double estimate, double information, double conservative,
                        int distinct = 5, bool truncated = false) {
    check::LineCheck line = {};
    line.ran = true;
    line.runs = 5;
    line.ended_well = 5;
    line.distinct_outputs = distinct;
    line.truncated = truncated;
    line.median_bytes = bytes;
    line.estimate = estimate;
    line.credit = entropy::command_credit(bytes, estimate);
    line.information = information;
    line.conservative = conservative;
    check::judge_credit(&line);
    return line;
}

TEST(CommandCheck, OnlyACreditPastTheBoundsResolutionOrOnAConstantLineIsRefuted) {
    // 5 x 0.2 is 1.0 as a stored double, but above it in an 80-bit
    // register of the i386's x87 unit.
    struct Case {
        const char* name;
        int bytes;
        double estimate;
        double information;
        double conservative;
        int distinct;
        bool truncated;
        bool over_credited;
        bool unproven;
        bool within_spread;
    };
    const Case cases[] = {
        {"at the bound's resolution", 5, 0.2, 0.0, 1.0, 5, false, false, false, true},
        {"past it", 6, 0.2, 0.0, 1.0, 5, false, true, false, false},
        {"below a byte, on no bound at all", 9, 0.1, 0.0, 0.0, 5, false, false, true, true},
        {"at the bound", 5, 0.2, 1.0, 1.0, 5, false, false, false, false},
        {"within the bound, unsupported", 10, 0.2, 3.0, 1.0, 5, false, false, true, false},
        {"supported", 5, 0.2, 3.0, 1.0, 5, false, false, false, false},
        {"far past the bound", 50, 0.2, 1.0, 1.0, 5, false, true, false, false},
        {"far past a bound of a part", 50, 0.2, 1.0, 1.0, 5, true, false, true, false},
        {"constant with a credit", 5, 0.002, 4.0, 0.0, 1, false, true, false, false},
        {"constant without", 5, 0.0, 4.0, 0.0, 1, false, false, false, false},
        {"constant, measured in part", 5, 0.002, 4.0, 0.0, 1, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const check::LineCheck line =
            judged(c.bytes, c.estimate, c.information, c.conservative, c.distinct, c.truncated);
        EXPECT_EQ(line.constant, c.distinct == 1);
        EXPECT_EQ(line.over_credited, c.over_credited);
        EXPECT_EQ(line.unproven, c.unproven);
        EXPECT_EQ(line.within_spread, c.within_spread);
    }
}

TEST(CommandCheck, ASuggestedEstimateIsTheNumberItPrintsAndCreditsNoMoreThanItStandsFor) {
    struct Case {
        int bytes;
        double credit;
        double suggested;
    };
    const Case cases[] = {
        {5, 1.0, 0.2},          {3, 1.0, 0.3333},  {2100, 0.29, 0.0001380},
        {65, 0.3104, 0.004775}, {0, 1.0, 0.0},     {7, 0.0, 0.0},
        {7, -1.0, 0.0},         {1, 25.0, 25.0},   {30907, 0.0183, 5.920e-07},
        {3, 0.3, 0.09999},      {7, 0.7, 0.09999}, {1, 0.001, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes for " + std::to_string(c.credit));
        const double suggested = check::suggested_estimate(c.bytes, c.credit);
        EXPECT_EQ(suggested, c.suggested);
        char printed[32];
        std::snprintf(printed, sizeof printed, "%.4g", suggested);
        EXPECT_EQ(std::strtod(printed, nullptr), suggested) << printed;
        if (c.bytes > 0 && c.credit > 0.0 && c.credit <= 20.0) {
            EXPECT_LE(entropy::command_credit(c.bytes, suggested), c.credit);
        }
    }
}

}  // namespace
