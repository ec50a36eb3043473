// SPDX-License-Identifier: ISC
// The timing-jitter source as seedwell-check shows it to an administrator:
// the report's last line, and the recorder of raw samples; on this host's
// clock, and on one that the door scripts.
#include "check/jitter_check.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entropy/system_calls.h"
#include "jitter_clock.h"
#include "program.h"

namespace {

using harness::ProgramRun;
using ::testing::MatchesRegex;

class JitterCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = harness::make_temp_dir();
        file = dir + "/commands";
        std::string text;
        for (int i = 0; i < 16; ++i) {
            text += "\"echo " + std::to_string(i) + "\" /bin/echo 0.01\n";
        }
        harness::write_file(file, text);
    }
    void TearDown() override { harness::remove_tree(dir); }

    harness::ProgramOptions options(std::vector<std::string> args) const {
        harness::ProgramOptions result;
        result.args = std::move(args);
        result.env = {{"HOME", dir + "/home"}};
        result.tree = dir;
        return result;
    }
    ProgramRun check(std::vector<std::string> args) const {
        return harness::run_program(SEEDWELL_CHECK_PATH, options(std::move(args)));
    }
    ProgramRun check_on_coarse_clock(std::vector<std::string> args) const {
        return harness::run_with_coarse_clock(SEEDWELL_CHECK_PATH, options(std::move(args)));
    }

    // The last line of text, without its newline.
    static std::string last_line(const std::string& text) {
        const std::size_t end = text.size() - (text.empty() || text.back() != '\n' ? 0 : 1);
        const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
        return text.substr(start == std::string::npos ? 0 : start + 1,
                           end - (start == std::string::npos ? 0 : start + 1));
    }

    std::string dir;
    std::string file;
};

TEST_F(JitterCheck, TheReportEndsWithTheSourceOnThisHost) {
    const ProgramRun table = check({"-f", file, "-r", "2"});
    EXPECT_THAT(last_line(table.out),
                MatchesRegex("timing-jitter source: start-up tests passed, 0\\.0833 bits a sample, "
                             "40 bytes in 3840 samples and [0-9]+\\.[0-9][0-9] ms"))
        << table.out;
    const ProgramRun json = check({"-f", file, "-r", "2", "-j"});
    EXPECT_THAT(last_line(json.out),
                MatchesRegex("\\{\"kind\":\"jitter\",\"startup_passed\":true,\"healthy\":true,"
                             "\"bits_per_sample\":0\\.0833,\"samples\":3840,\"credit\":40\\.00,"
                             "\"msec\":[0-9]+\\.[0-9][0-9],\"problem\":null\\}"))
        << json.out;
    // The source does not decide the check, which is about the file.
    EXPECT_EQ(table.status, json.status);
}

TEST_F(JitterCheck, TheReportSaysWhyACoarseClockGivesNoCredit) {
    const ProgramRun table = check_on_coarse_clock({"-f", file, "-r", "2"});
    EXPECT_EQ(last_line(table.out),
              "timing-jitter source: start-up tests failed, 0.0833 bits a sample, no credit: the "
              "clock does not move over one piece of work (clock check)")
        << table.out << table.err;
    const ProgramRun json = check_on_coarse_clock({"-f", file, "-r", "2", "-j"});
    EXPECT_THAT(last_line(json.out),
                MatchesRegex("\\{\"kind\":\"jitter\",\"startup_passed\":false,\"healthy\":false,.*"
                             "\"credit\":0\\.00,.*\"problem\":\"the clock does not move over one "
                             "piece of work \\(clock check\\)\"\\}"))
        << json.out;
}

TEST_F(JitterCheck, TheRecorderWritesTheSamplesAskedFor) {
    const ProgramRun r = check({"-s", "5000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.size(), 5000u);
    // Times of a piece of work vary in their low bits.
    const std::set<char> values(r.out.begin(), r.out.end());
    EXPECT_GE(values.size(), 3u);
}

TEST_F(JitterCheck, TheRecorderStopsWhereTheSourceFails) {
    const ProgramRun r = check_on_coarse_clock({"-s", "5000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "The timing-jitter source failed: the clock does not move over one piece of "
              "work (clock check)\r\n");

    harness::ProgramOptions full = options({"-s", "5000"});
    full.stdout_kind = harness::StdoutKind::File;
    full.stdout_path = "/dev/full";
    const ProgramRun unwritten = harness::run_program(SEEDWELL_CHECK_PATH, full);
    EXPECT_EQ(unwritten.status, 1);
    EXPECT_EQ(unwritten.err, "Couldn't write the samples: No space left on device\r\n");
}

TEST_F(JitterCheck, TheRecorderRefusesACountOutsideItsRangeAndTheOptionsOfACheck) {
    for (const char* count : {"0", "-5", "x", "12x", "", "1000000001"}) {
        SCOPED_TRACE(count);
        const ProgramRun r = check({"-s", count});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(
            r.err.rfind("Invalid number of samples: " + std::string(count) + "\r\nUsage: ", 0), 0u)
            << r.err;
    }
    // Nor does it take an option of a check, which it would not make.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-s", "10", "-j"}, {"-w", "copy", "-s", "10"}}) {
        const ProgramRun r = check(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("-s records samples and takes no other option\r\nUsage: ", 0), 0u)
            << r.err;
    }
}

// What the report or the recorder wrote, made in a child of its own on the
// clock that use_clock makes of moves (the source's state is the
// process's), where each reading of the microsecond clock is 2.5 ms after
// the one before.
struct Written {
    int status;
    std::string out;
    std::string err;
};

Written in_child(fakes::ClockMoves moves, int (*body)()) {
    const std::string dir = harness::make_temp_dir();
    const std::string out = dir + "/out";
    const std::string err = dir + "/err";
    const pid_t child = fork();
    if (child == 0) {
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_fd == -1 || err_fd == -1 || dup2(out_fd, STDOUT_FILENO) == -1 ||
            dup2(err_fd, STDERR_FILENO) == -1) {
            _exit(99);
        }
        fakes::use_clock(moves);
        entropy::system_calls.monotonic_usec = [] {
            static std::int64_t now = 1000000;
            return now += 2500;
        };
        const int status = body();
        std::fflush(stdout);
        _exit(status);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    Written written = {WEXITSTATUS(status), harness::read_file(out), harness::read_file(err)};
    harness::remove_tree(dir);
    return written;
}

// The start-up tests cover the first 1024 samples: a failure there fails
// them, a later one fails only the gathering. The time is the gathering's.
TEST(JitterCheckOnAScriptedClock, TheReportSaysWhereTheSourceFailedAndWhatAGatheringTook) {
    struct Case {
        const char* what;
        fakes::ClockMoves moves;
        const char* report;
    };
    const Case cases[] = {
        {"healthy", fakes::healthy,
         "timing-jitter source: start-up tests passed, 0.0833 bits a sample, 40 bytes in 3840 "
         "samples and 2.50 ms\n"},
        {"back at the start-up tests' last sample", fakes::back_at<1024>,
         "timing-jitter source: start-up tests failed, 0.0833 bits a sample, no credit: the clock "
         "goes back at sample 1024\n"},
        {"back at the sample after them", fakes::back_at<1025>,
         "timing-jitter source: start-up tests passed, 0.0833 bits a sample, no credit: the clock "
         "goes back at sample 1025\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Written written = in_child(c.moves, [] {
            check::print_jitter_report(stdout, false);
            return 0;
        });
        EXPECT_EQ(written.out, c.report);
        EXPECT_EQ(written.err, "");
    }
}

// The recorder writes the low 8 bits of each sample's time, in whole
// blocks and the rest, up to a failure.
TEST(JitterCheckOnAScriptedClock, TheRecorderWritesTheRawSampleOfEachTimeUpToAFailure) {
    struct Case {
        const char* what;
        fakes::ClockMoves moves;
        std::size_t written;  // samples written of the 2500 asked
        int status;
        const char* said;  // on standard error
    };
    const Case cases[] = {
        {"healthy", fakes::healthy, 2500, 0, ""},
        {"back at sample 1500", fakes::back_at<1500>, 1499, 1,
         "The timing-jitter source failed: the clock goes back at sample 1500\r\n"},
    };
    // Sample s ends the clock's read sample_read(s), whose move is the
    // recorded sample there plus 256.
    const std::vector<unsigned char>& recorded = fakes::recorded_samples();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Written written =
            in_child(c.moves, [] { return check::record_jitter_samples(2500); });
        EXPECT_EQ(written.status, c.status);
        const auto first = recorded.begin() + fakes::sample_read(1) - 1;
        EXPECT_EQ(written.out, std::string(first, first + static_cast<long>(c.written)));
        EXPECT_EQ(written.err, c.said);
    }
}

}  // namespace
