// SPDX-License-Identifier: ISC
#include "check/command_check.h"

#include <csignal>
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
        {16, check::MEASURED_OUTPUT_MAX},      {17, check::FILE_OUTPUT_MAX / 17},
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
    EXPECT_EQ(line.outputs, nullptr);
    harness::remove_tree(dir);
}

}  // namespace
