// SPDX-License-Identifier: ISC
// The command runner's two time limits, as the README states them, seen from
// outside: a command is read for 200 milliseconds, and one that has closed
// its output has 100 milliseconds to end before it is killed. Each command
// here leaves a tally of its own, one byte every 10 milliseconds, in a file
// of the test's tree; the tally's length tells how long it was let run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardening.h"
#include "program.h"

namespace {

using harness::ProgramRun;
using harness::TestTree;

// The tally after a run of the one command /bin/sh script, where TALLY
// names the tally file: its count of ticks.
std::size_t ticks_of(const std::string& script_for_tally) {
    TestTree tree;
    const std::string tally = tree.base + "/tally";
    const std::string script_path = tree.base + "/tick.sh";
    std::string script = script_for_tally;
    for (std::size_t at = script.find("TALLY"); at != std::string::npos;
         at = script.find("TALLY", at)) {
        script.replace(at, 5, tally);
    }
    harness::write_file(tally, "");
    harness::write_file(script_path, script);
    // The command file splits a command at its blanks, with no quoting; the
    // quick commands after it make up the count that a run needs.
    std::vector<std::string> lines = TestTree::default_command_lines();
    lines.front() = "\"/bin/sh " + script_path + "\" /bin/sh 0.0";
    tree.write_commands(lines);
    ProgramRun r = harness::run_seedwell(tree.options({"-X"}));
    EXPECT_TRUE(hardening::ended_cleanly(r));
    EXPECT_EQ(r.status, 0) << r.err;
    // The kill took the command's whole process group, and the run has
    // ended since: the tally is complete.
    return harness::read_file(tally).size();
}

TEST(CommandLimits, ACommandIsReadForTwoHundredMilliseconds) {
    // Written to the pipe and to the tally alike, a byte every 10 ms: about
    // 20 in 200 ms. Process starts make a tick slower, never faster; a limit
    // of twice the time would give about 40.
    const std::size_t ticks =
        ticks_of("while :; do printf x; printf x >>TALLY; sleep 0.01; done\n");
    EXPECT_GE(ticks, 6u);
    EXPECT_LE(ticks, 28u);
}

TEST(CommandLimits, ACommandThatClosedItsOutputHasOneHundredMillisecondsToEnd) {
    // The command closes its output at once and ignores the interrupt; it
    // ticks until it is killed: about 10 ticks in 100 ms, 50 in 500 ms.
    const std::size_t ticks = ticks_of(
        "trap '' INT\nexec >/dev/null 2>&1\nwhile :; do printf x >>TALLY; sleep 0.01; done\n");
    EXPECT_GE(ticks, 2u);
    EXPECT_LE(ticks, 18u);
}

}  // namespace
