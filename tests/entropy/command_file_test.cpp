// SPDX-License-Identifier: ISC
#include "entropy/command_file.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.h"
#include "support/log.h"
#include "support/memory.h"

namespace {

using entropy::entropy_commands;
using entropy::EntropyCommand;

// One record as the test expects it.
struct Expected {
    std::string command_string;
    std::string path;
    double estimate;
    std::vector<std::string> args;
    int line_number = 0;
};

// A line the loader skipped as undefined, as its observer was told of it.
struct Undefined {
    int line_number;
    std::string command_string;
    std::string path;
    bool operator==(const Undefined&) const = default;
};

void record_undefined(void* context, int line_number, const char* command_string,
                      const char* path) {
    static_cast<std::vector<Undefined>*>(context)->push_back({line_number, command_string, path});
}

void release_table() {
    if (entropy_commands == nullptr) {
        return;
    }
    for (EntropyCommand* c = entropy_commands; c->path != nullptr; ++c) {
        support::xfree(c->path);
        support::xfree(c->command_string);
        for (char** arg = c->args; *arg != nullptr; ++arg) {
            support::xfree(*arg);
        }
    }
    support::xfree(entropy_commands);
    entropy_commands = nullptr;
}

std::vector<Expected> table_contents() {
    std::vector<Expected> result;
    for (const EntropyCommand* c = entropy_commands; c->path != nullptr; ++c) {
        Expected e{c->command_string, c->path, c->estimate, {}, c->line_number};
        int i = 0;
        for (; i <= entropy::MAX_COMMAND_ARGS && c->args[i] != nullptr; ++i) {
            e.args.emplace_back(c->args[i]);
        }
        EXPECT_LE(i, entropy::MAX_COMMAND_ARGS) << "args not ended by a null entry";
        EXPECT_EQ(c->badness, 0);
        EXPECT_EQ(c->penalty, 1);
        result.push_back(e);
    }
    return result;
}

// A line that is always accepted; n keeps the lines apart.
std::string good_line(int n) { return "\"echo " + std::to_string(n) + "\" /bin/echo 0.5\n"; }

std::string good_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += good_line(i);
    }
    return text;
}

class CommandFile : public ::testing::Test {
  protected:
    void SetUp() override {
        harness::unset_path_map_variables();
        dir = harness::make_temp_dir();
        path = dir + "/zel_prng_cmds";
        support::log_init(nullptr, support::DEBUG1, support::USER, 1);
    }
    void TearDown() override {
        release_table();
        harness::remove_tree(dir);
        support::log_init(nullptr, support::INFO, support::USER, 1);
    }

    // Loads text as the command file; returns the result, log in `log`, the
    // undefined lines in `undefined`.
    int load(const std::string& text) {
        harness::write_file(path, text);
        undefined.clear();
        const entropy::SkippedLineObserver observer = {record_undefined, &undefined, nullptr};
        ::testing::internal::CaptureStderr();
        int result = entropy::load_entropy_commands(path.c_str(), &observer);
        log = ::testing::internal::GetCapturedStderr();
        return result;
    }

    std::string loaded_line(int count) const {
        return "debug1: Loaded " + std::to_string(count) + " entropy commands from " + path +
               "\r\n";
    }

    std::string dir;
    std::string path;
    std::string log;
    std::vector<Undefined> undefined;
};

TEST_F(CommandFile, EveryRejectionIsReportedWithItsLineNumber) {
    const std::string text =
        "# comment\n"                        // 1: ignored
        "   \t # indented comment\n"         // 2: ignored
        "\n"                                 // 3: ignored
        "ls -l /tmp 0.1\n"                   // 4: bad entropy command
        "\"ls -l\" /bin/ls 0.1\n"            // 5: accepted
        "\"ls -l\"\n"                        // 6: missing command path
        "\"ls -l\" /bin/ls\n"                // 7: missing entropy estimate
        "\"ls -l\" /bin/ls 0.1 extra\n"      // 8: garbage
        "\"ls -l\" /bin/ls 0.1 # comment\n"  // 9: garbage, a # there is no comment
        "\"ls -l /bin/ls 0.1\n"              // 10: no closing quote: missing path
        "\"ls\" undef 0.1\n"                 // 11: ignored
        "\"ls\" undefined\n"                 // 12: ignored before the estimate is looked at
        "  \"\"\"ls\"/bin/ls   0.25\n"       // 13: accepted, quotes and blanks as separators
        "\"   \" /bin/true abc\n"            // 14: accepted, blank command, estimate 0.0
        "#\"ls\" /bin/ls 0.1\n"              // 15: ignored
        "\"\"\"";                            // 16: nothing after the quotes
    EXPECT_EQ(load(text), -1);
    const std::string p = path;
    EXPECT_EQ(log, "bad entropy command, " + p + " line 4\r\n" + "missing command path, " + p +
                       " line 6 -- ignored\r\n" + "missing entropy estimate, " + p +
                       " line 7 -- ignored\r\n" + "garbage at end of line 8 in " + p +
                       " -- ignored\r\n" + "garbage at end of line 9 in " + p + " -- ignored\r\n" +
                       "missing command path, " + p + " line 10 -- ignored\r\n" +
                       "missing or bad command string, " + p + " line 16 -- ignored\r\n" +
                       loaded_line(3));
    EXPECT_EQ(undefined, (std::vector<Undefined>{{11, "ls", "undef"}, {12, "ls", "undefined"}}));
    std::vector<Expected> table = table_contents();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].line_number, 5);
    EXPECT_EQ(table[1].line_number, 13);
    EXPECT_EQ(table[2].line_number, 14);
    EXPECT_EQ(table[0].command_string, "ls -l");
    EXPECT_EQ(table[0].path, "/bin/ls");
    EXPECT_EQ(table[0].estimate, 0.1);
    EXPECT_EQ(table[0].args, (std::vector<std::string>{"ls", "-l"}));
    EXPECT_EQ(table[1].command_string, "ls");
    EXPECT_EQ(table[1].path, "/bin/ls");
    EXPECT_EQ(table[1].estimate, 0.25);
    EXPECT_EQ(table[2].command_string, "   ");
    EXPECT_EQ(table[2].path, "/bin/true");
    EXPECT_EQ(table[2].estimate, 0.0);
    EXPECT_TRUE(table[2].args.empty());
}

TEST_F(CommandFile, EstimatesAreStoredAsStrtodReadsThem) {
    struct Case {
        const char* word;
        double value;
    };
    const Case cases[] = {{"0.5", 0.5},    {"abc", 0.0}, {"-2", -2.0},   {"1e300", 1e300},
                          {"0.75x", 0.75}, {"0", 0.0},   {".125", 0.125}};
    std::string text;
    for (const Case& c : cases) {
        text += std::string("\"x\" /bin/x ") + c.word + "\n";
    }
    EXPECT_EQ(load(text), -1);
    EXPECT_EQ(log, loaded_line(7));
    std::vector<Expected> table = table_contents();
    ASSERT_EQ(table.size(), 7u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].estimate, cases[i].value) << cases[i].word;
    }
}

TEST_F(CommandFile, SixteenAcceptedLinesAreEnough) {
    struct Case {
        std::string text;
        int result;
        int count;
    };
    const Case cases[] = {
        {"", -1, 0},
        {"# only\n\n   \n\"x\" undef 1\n", -1, 0},
        {good_lines(15), -1, 15},
        {good_lines(15) + "\"x\" undef 1\nbad\n\"x\" /bin/x\n", -1, 15},
        {good_lines(16), 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        release_table();
        EXPECT_EQ(load(c.text), c.result);
        EXPECT_EQ(table_contents().size(), static_cast<std::size_t>(c.count));
        EXPECT_THAT(log, ::testing::EndsWith(loaded_line(c.count)));
    }
}

TEST_F(CommandFile, AtMostTenWordsOfACommandAreKept) {
    const std::string text =
        "\"a b c d e f g h i j\" /bin/ten 1\n"
        "\"a b c d e f g h i j k l\" /bin/twelve 1\n"
        "\" \ta\t b \" /bin/two 1\n";
    EXPECT_EQ(load(text), -1);
    EXPECT_EQ(log, "ignored extra commands (max 10), " + path + " line 2\r\n" + loaded_line(3));
    std::vector<Expected> table = table_contents();
    ASSERT_EQ(table.size(), 3u);
    const std::vector<std::string> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    EXPECT_EQ(table[0].args, ten);
    EXPECT_EQ(table[1].args, ten);
    EXPECT_EQ(table[1].command_string, "a b c d e f g h i j k l");
    EXPECT_EQ(table[2].args, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(table[2].command_string, " \ta\t b ");
}

TEST_F(CommandFile, TheTableGrowsPastSixtyFourAndKeepsItsEndMarker) {
    for (int count : {63, 64, 65, 128, 129, 200}) {
        SCOPED_TRACE(count);
        release_table();
        EXPECT_EQ(load(good_lines(count)), 0);
        std::vector<Expected> table = table_contents();
        ASSERT_EQ(table.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(table[i].command_string, "echo " + std::to_string(i));
            EXPECT_EQ(table[i].args, (std::vector<std::string>{"echo", std::to_string(i)}));
        }
        const EntropyCommand& end = entropy_commands[count];
        EXPECT_EQ(end.path, nullptr);
        EXPECT_EQ(end.command_string, nullptr);
        EXPECT_EQ(end.args[0], nullptr);
        EXPECT_EQ(end.estimate, 0.0);
    }
}

TEST_F(CommandFile, ALongLineIsReadInPiecesThatShiftLineNumbers) {
    // A line of 1500 characters: its first 1023 are a bad command of their
    // own (line 2), the rest a good one (line 3), so the bad line that
    // follows in the file's third line is reported as line 4.
    std::string tail = "\"tail piece\" /bin/tail 0.5";
    std::string long_line = std::string(1023, 'x') + tail;
    long_line += std::string(1500 - long_line.size(), ' ');
    ASSERT_EQ(long_line.size(), 1500u);
    EXPECT_EQ(load(good_line(0) + long_line + "\nbad\n"), -1);
    EXPECT_EQ(log, "bad entropy command, " + path + " line 2\r\n" + "bad entropy command, " + path +
                       " line 4\r\n" + loaded_line(2));
    std::vector<Expected> table = table_contents();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].command_string, "tail piece");
    EXPECT_EQ(table[1].path, "/bin/tail");
    EXPECT_EQ(table[1].line_number, 3);
}

TEST_F(CommandFile, MessagesShowAtMostAHundredCharactersOfThePath) {
    std::string deep = dir + "/" + std::string(120, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    path = deep + "/cmds";
    EXPECT_EQ(load("bad\n"), -1);
    std::string shown = path.substr(0, 100);
    EXPECT_EQ(log, "bad entropy command, " + shown + " line 1\r\n" +
                       "debug1: Loaded 0 entropy commands from " + shown + "\r\n");
}

TEST_F(CommandFile, TheUnixPathIsMapped) {
    setenv("UNIXROOT", dir.c_str(), 1);
    harness::write_file(dir + "/etc/zel/zel_prng_cmds", good_lines(16));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(entropy::load_entropy_commands("/etc/zel/zel_prng_cmds"), 0);
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(text, ::testing::EndsWith(
                          "debug1: Loaded 16 entropy commands from /etc/zel/zel_prng_cmds\r\n"));
}

using CommandFileDeath = CommandFile;

TEST_F(CommandFileDeath, AFileThatCannotBeReadEndsTheRun) {
    std::string missing = dir + "/missing";
    EXPECT_EXIT(entropy::load_entropy_commands(missing.c_str()), ::testing::ExitedWithCode(255),
                ::testing::StrEq("couldn't read entropy commands file " + missing +
                                 ": No such file or directory\r\n"));
    // A directory opens as a stream on the host but cannot be read: that is
    // no empty command file.
    EXPECT_EXIT(
        entropy::load_entropy_commands(dir.c_str()), ::testing::ExitedWithCode(255),
        ::testing::StrEq("couldn't read entropy commands file " + dir + ": Is a directory\r\n"));
}

TEST(CommandFileRun, TooFewCommandsOrNoFileEndTheRunBeforeAnyOutput) {
    std::vector<std::string> fifteen = harness::TestTree::default_command_lines();
    fifteen.pop_back();
    harness::TestTree few(fifteen);
    harness::ProgramRun r = harness::run_seedwell(few.options({"-x"}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "PRNG initialisation failed -- exiting.\r\n");
    EXPECT_EQ(r.out, "");

    harness::TestTree none;
    ASSERT_EQ(unlink(none.command_file().c_str()), 0);
    r = harness::run_seedwell(none.options({"-x"}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "couldn't read entropy commands file /etc/zel/zel_prng_cmds: No such file or "
              "directory\r\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(CommandFile, TheStagedDefaultFileNamesEnoughOfItsCandidatesCreditedNoHigher) {
    // What the build's choice promises whatever the host runs and however
    // busy it is: at least 16 lines, each a candidate of this host's
    // programs, credited nothing or less than its candidate, never more. A
    // fixed list is its own candidates.
    (void)entropy::load_entropy_commands(SEEDWELL_DEFAULT_CANDIDATES);
    const std::vector<Expected> candidates = table_contents();
    release_table();
    ::testing::internal::CaptureStderr();
    int result = entropy::load_entropy_commands(SEEDWELL_DEFAULT_COMMANDS);
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << text;
    EXPECT_THAT(text, ::testing::StartsWith("debug1: Loaded ")) << "a line was rejected";
    std::vector<Expected> table = table_contents();
    EXPECT_GE(table.size(), 16u);
    for (const Expected& e : table) {
        SCOPED_TRACE(e.command_string);
        ASSERT_FALSE(e.args.empty());
        EXPECT_EQ(e.path.front(), '/');
        EXPECT_EQ(e.path.substr(e.path.rfind('/') + 1), e.args[0]);
        EXPECT_EQ(access(e.path.c_str(), X_OK), 0);
        const auto candidate =
            std::find_if(candidates.begin(), candidates.end(), [&](const Expected& c) {
                return c.command_string == e.command_string && c.path == e.path;
            });
        ASSERT_NE(candidate, candidates.end());
        EXPECT_GE(e.estimate, 0.0);
        EXPECT_LE(e.estimate, candidate->estimate);
    }
}

}  // namespace
