// SPDX-License-Identifier: ISC
// The benchmark's reference starts exactly the children that seedwell starts
// from the same command file, and refuses, before starting anything, every
// line that it cannot read as seedwell reads it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"

namespace {

using harness::ProgramRun;
using harness::TestTree;

const std::string reference_path = SPAWN_REFERENCE_PATH;
const std::string argv_log = ARGV_LOG_PATH;

// What each side started: the log of argv_log, kept under the tree.
struct Started {
    ProgramRun run;
    std::string log;
};

Started run_logged(const TestTree& tree, const std::string& program, std::vector<std::string> args,
                   const std::string& log_name) {
    auto options = tree.options(std::move(args));
    std::string log_path = tree.base + "/" + log_name;
    options.env.emplace_back("ARGV_LOG", log_path);
    harness::write_file(log_path, "");
    ProgramRun run = harness::run_program(program, options);
    return {run, harness::read_file(log_path)};
}

TEST(SpawnReference, StartsTheArgumentVectorsThatSeedwellStarts) {
    std::vector<std::string> lines = {
        "# a comment, a blank line and two lines without a program",
        "",
        "\"skipped\" undef 0.01",
        "\"skipped too\" undefined 0.1",
        "\"argv_log\" " + argv_log + " 0.01",
        "  \"  spaced   out\twords \" " + argv_log + "\t0.02  ",
        "\"a b c d e f g h i j\" " + argv_log + " 0.01",
    };
    std::string expected =
        "[argv_log]\n"
        "[spaced][out][words]\n"
        "[a][b][c][d][e][f][g][h][i][j]\n";
    // seedwell needs sixteen usable lines.
    for (int i = 3; i < 16; ++i) {
        std::string word = "run" + std::to_string(i);
        lines.push_back("\"" + word + " " + word + "\" " + argv_log + " 0.01");
        expected += "[" + word + "][" + word + "]\n";
    }
    TestTree tree(lines);

    Started seedwell = run_logged(tree, harness::seedwell_path(), {"-X"}, "seedwell.log");
    ASSERT_TRUE(seedwell.run.exited && seedwell.run.status == 0) << seedwell.run.err;
    EXPECT_EQ(seedwell.log, expected);
    for (const char* start : {"posix_spawn", "vfork"}) {
        SCOPED_TRACE(start);
        Started reference =
            run_logged(tree, reference_path, {"-s", start, tree.command_file()}, "reference.log");
        ASSERT_TRUE(reference.run.exited && reference.run.status == 0) << reference.run.err;
        EXPECT_EQ(reference.log, expected);
    }
}

TEST(SpawnReference, RefusesALineNotInThePlainFormBeforeStartingAnything) {
    const std::string good = "\"argv_log\" " + argv_log + " 0.01";
    const std::vector<std::string> bad_lines = {
        "argv_log " + argv_log + " 0.01",
        "\"argv_log " + argv_log + " 0.01",
        "\"argv_log\" " + argv_log,
        "\"argv_log\"",
        "\"argv_log\" " + argv_log + " 0.01 more",
        "\"a b c d e f g h i j k\" " + argv_log + " 0.01",
        "\" \" " + argv_log + " 0.01",
    };
    for (const std::string& bad : bad_lines) {
        SCOPED_TRACE(bad);
        TestTree tree({good, bad, good});
        Started reference = run_logged(tree, reference_path, {tree.command_file()}, "log");
        EXPECT_TRUE(reference.run.exited);
        EXPECT_EQ(reference.run.status, 2);
        EXPECT_NE(reference.run.err.find(tree.command_file() + " line 2: "), std::string::npos)
            << reference.run.err;
        EXPECT_EQ(reference.log, "");
    }
}

}  // namespace
