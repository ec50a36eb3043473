// SPDX-License-Identifier: ISC
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"

namespace {

using harness::ProgramRun;
using harness::StdoutKind;
using harness::TestTree;

const std::string usage_text =
    "Usage: seedwell [options]\n"
    "  -v          Verbose; display verbose debugging messages.\n"
    "              Multiple -v increases verbosity.\n"
    "  -x          Force output in hexadecimal (for debugging)\n"
    "  -X          Force output in binary\n"
    "  -b bytes    Number of bytes to output (default 48)\n";

bool is_lower_hex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

ProgramRun run(const TestTree& tree, std::vector<std::string> args,
               StdoutKind kind = StdoutKind::Pipe) {
    auto options = tree.options(std::move(args));
    options.stdout_kind = kind;
    return harness::run_seedwell(options);
}

TEST(SeedwellOutput, TerminalGetsNinetySixHexDigitsAndANewline) {
    TestTree tree;
    ProgramRun r = run(tree, {}, StdoutKind::Terminal);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 97u);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_TRUE(is_lower_hex(r.out.substr(0, 96))) << r.out;
}

TEST(SeedwellOutput, PipeGetsFortyEightRawBytes) {
    TestTree tree;
    ProgramRun r = run(tree, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 48u);
    EXPECT_EQ(r.err, "");
    // Two runs never hand out the same bytes.
    EXPECT_NE(run(tree, {}).out, r.out);
}

TEST(SeedwellOutput, LaterFormatOptionWins) {
    TestTree tree;
    ProgramRun binary = run(tree, {"-x", "-X"}, StdoutKind::Terminal);
    EXPECT_EQ(binary.status, 0);
    EXPECT_EQ(binary.out.size(), 48u);
    ProgramRun hex = run(tree, {"-X", "-x"});
    EXPECT_EQ(hex.status, 0);
    ASSERT_EQ(hex.out.size(), 97u);
    EXPECT_TRUE(is_lower_hex(hex.out.substr(0, 96)));
}

TEST(SeedwellOutput, ByteCountIsTheLeadingInteger) {
    struct Case {
        const char* arg;
        std::size_t bytes;
    };
    for (Case c : {Case{"7x", 7}, Case{"1", 1}, Case{"  +12", 12}, Case{"100000", 100000}}) {
        SCOPED_TRACE(c.arg);
        TestTree tree;
        ProgramRun r = run(tree, {"-b", c.arg});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.size(), c.bytes);
    }
}

TEST(SeedwellOutput, NonPositiveByteCountIsFatalBeforeAnythingIsTouched) {
    for (const char* arg : {"0", "-3", "abc", "-2147483648"}) {
        SCOPED_TRACE(arg);
        TestTree tree;
        ProgramRun r = run(tree, {"-b", arg});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Invalid number of output bytes\r\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(tree.home + "/.zel"));
    }
}

TEST(SeedwellOptions, HelpPrintsTheUsageAndEndsTheRun) {
    TestTree tree;
    ProgramRun r = run(tree, {"-h", "-b", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, usage_text);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(tree.home + "/.zel"));

    ProgramRun bad_count_first = run(tree, {"-b", "0", "-h"});
    EXPECT_EQ(bad_count_first.status, 255);
    EXPECT_EQ(bad_count_first.err, "Invalid number of output bytes\r\n");
}

TEST(SeedwellOptions, BadOptionsComplainAndTheRunGoesOn) {
    struct Case {
        std::vector<std::string> args;
        std::string complaint;
    };
    const Case cases[] = {
        {{"-q"}, "seedwell: illegal option -- q\n"},
        {{"-b"}, "seedwell: option requires an argument -- b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.complaint);
        TestTree tree;
        ProgramRun r = run(tree, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.complaint + "Invalid commandline option\r\n" + usage_text);
        EXPECT_EQ(r.out.size(), 48u);
    }
}

TEST(SeedwellOptions, OperandsAfterTheOptionsAreIgnored) {
    TestTree tree;
    ProgramRun r = run(tree, {"-b", "5", "operand", "-b", "9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 5u);
}

TEST(SeedwellLogging, EachVerboseOptionRaisesTheThresholdOneDebugLevel) {
    // A failing command gives a debug2 line; every command gives debug3 lines.
    std::vector<std::string> lines = TestTree::default_command_lines();
    lines.push_back("\"false\" /bin/false 0.1");
    TestTree tree(lines);
    const std::string debug1 = "debug1: Seeded RNG with 1 bytes from system calls\r\n";
    const std::string debug2 = "debug2: Command 'false' exit status was 1\r\n";
    const std::string debug3 = "debug3: Reading output from 'false'\r\n";
    struct Case {
        std::vector<std::string> args;
        int level;  // the highest debug level shown, 0 for none
    };
    const Case cases[] = {
        {{}, 0},        {{"-v"}, 1},
        {{"-vv"}, 2},   {{"-v", "-v", "-v"}, 3},
        {{"-vvvv"}, 3}, {{"-vv", "-vv", "-v"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProgramRun r = run(tree, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(debug1) != std::string::npos, c.level >= 1) << r.err;
        EXPECT_EQ(r.err.find(debug2) != std::string::npos, c.level >= 2) << r.err;
        EXPECT_EQ(r.err.find(debug3) != std::string::npos, c.level >= 3) << r.err;
        if (c.level == 0) {
            EXPECT_EQ(r.err.find("debug1:"), std::string::npos) << r.err;
        }
    }
}

TEST(SeedwellExitStatus, OutputThatCannotBeWrittenSaysWhyAndEndsWithOne) {
    struct Case {
        const char* name;
        StdoutKind kind;
        std::vector<std::string> args;
        std::string message;  // after "Couldn't write the output: "
    };
    const std::string full = "No space left on device";
    const std::string broken = "Broken pipe";
    // A closed output is the null device opened for reading, which refuses
    // every write.
    const std::string closed = "Bad file descriptor";
    const Case cases[] = {
        {"binary into a closed pipe", StdoutKind::ClosedPipe, {"-X"}, broken + " (0 of 48"},
        {"hex into a closed pipe", StdoutKind::ClosedPipe, {"-x"}, broken + " (0 of 97"},
        {"binary into /dev/full", StdoutKind::File, {"-X"}, full + " (0 of 48"},
        {"hex into /dev/full", StdoutKind::File, {"-x"}, full + " (0 of 97"},
        {"a MiB into /dev/full",
         StdoutKind::File,
         {"-X", "-b", "1048576"},
         full + " (0 of 1048576"},
        {"binary into a closed output", StdoutKind::Closed, {"-X"}, closed + " (0 of 48"},
        {"hex into a closed output", StdoutKind::Closed, {"-x"}, closed + " (0 of 97"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree tree;
        auto options = tree.options(c.args);
        options.stdout_kind = c.kind;
        options.stdout_path = "/dev/full";
        ProgramRun r = harness::run_seedwell(options);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.status, 1);
        // Said at the default level: no -v is given.
        EXPECT_NE(r.err.find("Couldn't write the output: " + c.message +
                             " bytes written), exit status 1\r\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST(SeedwellOutput, EveryModeRunsUnderASixtyFourKibStackLimit) {
    // No buffer of more than a few KiB lives on a stack, whatever the count
    // and the format.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        StdoutKind kind;
        std::size_t out_size;
    };
    const Case cases[] = {
        {"default into a pipe", {}, StdoutKind::Pipe, 48},
        {"default on a terminal", {}, StdoutKind::Terminal, 97},
        {"binary", {"-X"}, StdoutKind::Pipe, 48},
        {"hex", {"-x"}, StdoutKind::Pipe, 97},
        {"binary, large count", {"-X", "-b", "100000"}, StdoutKind::Pipe, 100000},
        {"hex, large count", {"-x", "-b", "100000"}, StdoutKind::Pipe, 200001},
        {"binary, a MiB", {"-X", "-b", "1048576"}, StdoutKind::Pipe, 1048576},
        {"hex, a MiB", {"-x", "-b", "1048576"}, StdoutKind::Pipe, 2097153},
        {"hex, a MiB, verbose", {"-x", "-vvv", "-b", "1048576"}, StdoutKind::Pipe, 2097153},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree tree;
        auto options = tree.options(c.args);
        options.stdout_kind = c.kind;
        options.stack_limit_bytes = 65536;
        ProgramRun r = harness::run_seedwell(options);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err.substr(0, 2000);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(r.out.size(), c.out_size);
    }
}

TEST(SeedwellOpenSSL, TheAdministratorsConfigurationIsReadAndOnlyOurMessageShows) {
    // A configuration that activates only the provider without algorithms
    // leaves no SHA-1; a run that read it ends on its own message alone.
    TestTree tree;
    const std::string conf = tree.base + "/openssl.cnf";
    harness::write_file(conf,
                        "openssl_conf = openssl_init\n"
                        "[openssl_init]\n"
                        "providers = provider_sect\n"
                        "[provider_sect]\n"
                        "null = null_sect\n"
                        "[null_sect]\n"
                        "activate = 1\n");
    auto options = tree.options({"-X"});
    options.env.emplace_back("OPENSSL_CONF", conf);
    ProgramRun r = harness::run_seedwell(options);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Couldn't compute SHA-1 digest of command output\r\n");
}

}  // namespace
