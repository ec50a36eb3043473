// SPDX-License-Identifier: ISC
#include "entropy/jitter_source.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "jitter_clock.h"
#include "program.h"

namespace {

using harness::ProgramRun;
using harness::TestTree;

using fakes::healthy;
using fakes::sample_read;

// The figures that seedwell(1) and seedwell-check(1) state: the clock
// check's pieces of work, a gathering's samples, and the cutoffs for 1/12
// bit a sample.
constexpr long CHECK = fakes::CLOCK_CHECK_READS;
constexpr int GATHERING = 3840;
constexpr int REPETITION_CUTOFF = 361;
constexpr int PROPORTION_CUTOFF = 509;

// What two gatherings in one process gave, and what the first handed on.
struct Outcome {
    entropy::JitterGathering first;
    entropy::JitterGathering second;
    long first_reads;   // clock reads that the first made
    long second_reads;  // and the second
    int handed;         // the first's calls of its sink
    long handed_bytes;  // the bytes they handed
    double handed_credit;
    bool handed_whole;  // each sample handed on as its whole time, in order
};
Outcome outcome;

void sink(const void* bytes, int length, double credit) {
    outcome.handed++;
    outcome.handed_bytes += length;
    outcome.handed_credit += credit;
    std::int64_t delta;
    for (int at = 0; at + 8 <= length; at += 8) {
        std::memcpy(&delta, static_cast<const unsigned char*>(bytes) + at, sizeof delta);
        outcome.handed_whole =
            outcome.handed_whole && delta == fakes::clock_move(sample_read(1 + at / 8));
    }
}

void ignore(const void*, int, double) {}

// Two gatherings in a child of their own, on the clock that use_clock makes
// of moves and fail_read.
Outcome gather_in_child(fakes::ClockMoves moves, long fail_read = 0) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        fakes::use_clock(moves, fail_read);
        outcome = Outcome{};
        outcome.handed_whole = true;
        outcome.first = entropy::gather_jitter(sink);
        outcome.first_reads = fakes::clock_reads();
        outcome.second = entropy::gather_jitter(ignore);
        outcome.second_reads = fakes::clock_reads() - outcome.first_reads;
        _exit(write(fds[1], &outcome, sizeof outcome) == sizeof outcome ? 0 : 1);
    }
    close(fds[1]);
    Outcome got = {};
    EXPECT_EQ(read(fds[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return got;
}

class JitterSource : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_GE(fakes::recorded_samples().size(), static_cast<std::size_t>(CHECK + GATHERING));
    }
};

TEST_F(JitterSource, RecordedSamplesGiveTheCreditOfAWholeGathering) {
    const Outcome got = gather_in_child(healthy);
    EXPECT_EQ(got.first.status.verdict, entropy::JITTER_HEALTHY);
    EXPECT_EQ(got.first.samples, GATHERING);
    EXPECT_EQ(got.first.credit, 40.0);
    // One piece, every sample whole.
    EXPECT_EQ(got.handed, 1);
    EXPECT_EQ(got.handed_bytes, GATHERING * 8);
    EXPECT_EQ(got.handed_credit, 40.0);
    EXPECT_TRUE(got.handed_whole);
    // The next gathering goes on from there, without a second clock check.
    EXPECT_EQ(got.second.status.verdict, entropy::JITTER_HEALTHY);
    EXPECT_EQ(got.second.credit, 40.0);
    EXPECT_EQ(got.second_reads, GATHERING);
}

struct FailureCase {
    const char* what;
    fakes::ClockMoves moves;
    long fail_read;
    entropy::JitterVerdict verdict;
    long sample;  // 0: the clock check
    const char* described;
};

TEST_F(JitterSource, EveryFaultTripsItsTestWhereItsCutoffSaysAndCreditsNothing) {
    // The adaptive proportion test's window starts at sample 1; with one
    // sample in 256 other than the rest, its count reaches the cutoff at
    // the sample that is the cutoff's count of equal ones, plus the one.
    const long biased_trip = PROPORTION_CUTOFF + 1;
    const FailureCase cases[] = {
        {"a stuck clock", [](long) { return std::int64_t{0}; }, 0, entropy::JITTER_CLOCK_STILL, 0,
         "the clock does not move over one piece of work (clock check)"},
        {"a clock in 1 ms steps", [](long) { return std::int64_t{1000000}; }, 0,
         entropy::JITTER_CLOCK_COARSE, 0,
         "the clock moves only in steps of 1000000 ns (clock check)"},
        {"a clock that goes back", [](long r) { return r == 10 ? -1000 : healthy(r); }, 0,
         entropy::JITTER_CLOCK_BACK, 0, "the clock goes back (clock check)"},
        {"a clock of two alternating values",
         [](long r) { return std::int64_t{r % 2 == 1 ? 1000 : -1000}; }, 0,
         entropy::JITTER_CLOCK_BACK, 0, "the clock goes back (clock check)"},
        {"a clock that cannot be read", healthy, 1, entropy::JITTER_CLOCK_UNREADABLE, 0,
         "the clock cannot be read (clock check)"},
        // The first sample is no longer the clock check's.
        {"a clock that goes back at sample 1", fakes::back_at<1>, 0, entropy::JITTER_CLOCK_BACK, 1,
         "the clock goes back at sample 1"},
        {"a clock that goes back at sample 2000", fakes::back_at<2000>, 0,
         entropy::JITTER_CLOCK_BACK, 2000, "the clock goes back at sample 2000"},
        {"a clock that stops at sample 1500",
         [](long r) { return r >= sample_read(1500) ? 0 : healthy(r); }, 0,
         entropy::JITTER_CLOCK_STILL, 1500,
         "the clock does not move over one piece of work at sample 1500"},
        {"a clock that fails at sample 3000", healthy, 1 + sample_read(3000),
         entropy::JITTER_CLOCK_UNREADABLE, 3000, "the clock cannot be read at sample 3000"},
        // Times that differ, but only above their low 8 bits.
        {"low bits that repeat from sample 1500",
         [](long r) { return r >= sample_read(1500) ? 300 + 256 * (r % 2) : healthy(r); }, 0,
         entropy::JITTER_REPETITION_COUNT, 1500 + REPETITION_CUTOFF - 1,
         "the repetition count test failed at sample 1860"},
        {"a heavily biased stream",
         [](long r) {
             return r <= CHECK ? healthy(r) : (r - CHECK) % 256 == 0 ? 301 : std::int64_t{300};
         },
         0, entropy::JITTER_ADAPTIVE_PROPORTION, biased_trip,
         "the adaptive proportion test failed at sample 510"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = gather_in_child(c.moves, c.fail_read);
        EXPECT_EQ(got.first.status.verdict, c.verdict);
        EXPECT_EQ(got.first.status.sample, c.sample);
        char described[entropy::JITTER_DESCRIPTION_SIZE];
        entropy::describe_jitter(got.first.status, described, sizeof described);
        EXPECT_STREQ(described, c.described);
        EXPECT_EQ(got.first.credit, 0.0);
        EXPECT_EQ(got.handed_credit, 0.0);
        // It gives up within its bound, at once for a clock that fails its
        // check, and never reads the clock again.
        EXPECT_LE(got.first_reads, 1 + CHECK + (c.sample == 0 ? 0 : GATHERING));
        EXPECT_EQ(got.second.samples, 0);
        EXPECT_EQ(got.second.credit, 0.0);
        EXPECT_EQ(got.second_reads, 0);
    }
}

TEST_F(JitterSource, TheClockCheckWantsSixteenStepsOfTheClockInThePieceOfWork) {
    // A clock that counts in 100 ns: pieces of work of 15 and 16 steps, or
    // of 16 and 17, then the recorded samples.
    const Outcome fifteen =
        gather_in_child([](long r) { return r <= CHECK ? 1500 + 100 * (r % 2) : healthy(r); });
    EXPECT_EQ(fifteen.first.status.verdict, entropy::JITTER_CLOCK_COARSE);
    EXPECT_EQ(fifteen.first.status.step, 100);
    EXPECT_EQ(fifteen.first.credit, 0.0);
    const Outcome sixteen =
        gather_in_child([](long r) { return r <= CHECK ? 1600 + 100 * (r % 2) : healthy(r); });
    EXPECT_EQ(sixteen.first.status.verdict, entropy::JITTER_HEALTHY);
    EXPECT_EQ(sixteen.first.credit, 40.0);
}

// Sixteen commands that write a hundred bytes each with the estimate given:
// a run's credits are 2.5 bytes from the system calls and, per command,
// 100 x estimate and 0.1 from the clocks.
std::vector<std::string> hundred_byte_commands(const std::string& estimate) {
    std::vector<std::string> lines;
    for (char c = 'a'; c < 'a' + 16; ++c) {
        lines.push_back("\"echo " + std::string(99, c) + "\" /bin/echo " + estimate);
    }
    return lines;
}

#define SKIP_WITHOUT_ENTROPY_LESS_HOST(run)                           \
    if ((run).exited && (run).status == harness::ENTROPY_LESS_SKIP) { \
        GTEST_SKIP() << (run).err;                                    \
    }

ProgramRun run_entropy_less(const harness::ProgramOptions& options) {
    return harness::run_entropy_less(harness::seedwell_path(), options);
}

bool is_hex_line(const std::string& text, std::size_t digits) {
    return text.size() == digits + 1 && text.back() == '\n' &&
           text.find_first_not_of("0123456789abcdef") == digits;
}

constexpr char JITTER_SERVED[] =
    "debug2: Timing jitter credited 40.00 bytes of entropy in 3840 "
    "samples (";

// The command file that the tree installs: the one staged for this host
// (make run's), or in the packages' build the packaged one.
TEST(SeedwellWithJitter, TheTreesCommandFileDeliversTwentyRunsOfTwentyOutputsAndSeeds) {
    TestTree tree;
    harness::write_file(tree.command_file(), harness::read_file(SEEDWELL_DEFAULT_COMMANDS));
    std::set<std::string> outputs;
    std::set<std::string> seeds;
    for (int i = 0; i < 20; ++i) {
        const ProgramRun r = run_entropy_less(tree.options({"-x", "-vv"}));
        SKIP_WITHOUT_ENTROPY_LESS_HOST(r);
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(JITTER_SERVED), std::string::npos) << r.err;
        ASSERT_TRUE(is_hex_line(r.out, 96)) << r.out;
        outputs.insert(r.out);
        seeds.insert(harness::read_file(tree.seed_file()));
    }
    EXPECT_EQ(outputs.size(), 20u);
    EXPECT_EQ(seeds.size(), 20u);
}

TEST(SeedwellWithJitter, TheCommandsCreditsAddToTheJitters) {
    // 40 bytes from the jitter, 2.5 + 16 x 0.1 from the process and the
    // clocks, nothing from the commands: past the generator's 32 bytes.
    TestTree tree(hundred_byte_commands("0"));
    const ProgramRun r = run_entropy_less(tree.options({"-x", "-vv"}));
    SKIP_WITHOUT_ENTROPY_LESS_HOST(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_hex_line(r.out, 96)) << r.out;
    const std::size_t jitter = r.err.find(JITTER_SERVED);
    const std::size_t made =
        r.err.find("debug2: RNG instantiated with 44.10 bytes of entropy (system source: no)\r\n");
    EXPECT_NE(jitter, std::string::npos) << r.err;
    EXPECT_NE(made, std::string::npos) << r.err;
    EXPECT_LT(jitter, made);
    // The stirs and messages of the run come before, in their order.
    EXPECT_LT(r.err.find("debug1: Seeded RNG with 1 bytes from programs"), jitter);
}

TEST(SeedwellWithJitter, ACoarseClockCreditsNothingAndTheRunEndsShort) {
    // 31.3 bytes from the commands, short of 32 without the jitter.
    TestTree tree(hundred_byte_commands("0.017"));
    const ProgramRun quiet =
        harness::run_entropy_less_with_coarse_clock(harness::seedwell_path(), tree.options({"-x"}));
    SKIP_WITHOUT_ENTROPY_LESS_HOST(quiet);
    EXPECT_EQ(quiet.status, 255);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "Not enough entropy in RNG\r\n");
    EXPECT_EQ(harness::entries(tree.home + "/.zel"), std::vector<std::string>{});

    const ProgramRun told = harness::run_entropy_less_with_coarse_clock(
        harness::seedwell_path(), tree.options({"-x", "-vv"}));
    EXPECT_EQ(told.status, 255);
    EXPECT_NE(told.err.find("debug2: Timing jitter credited nothing: the clock does not move over "
                            "one piece of work (clock check)\r\n"),
              std::string::npos)
        << told.err;
    EXPECT_NE(told.err.find("Not enough entropy in RNG\r\n"), std::string::npos) << told.err;
}

TEST(SeedwellWithJitter, RunsUnderA64KiBStack) {
    TestTree tree(hundred_byte_commands("0"));
    harness::ProgramOptions options = tree.options({"-x"});
    options.stack_limit_bytes = 64 * 1024;
    const ProgramRun r = run_entropy_less(options);
    SKIP_WITHOUT_ENTROPY_LESS_HOST(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_hex_line(r.out, 96)) << r.out;
}

TEST(SeedwellWithJitter, NeverRunsWhereTheSystemSourceServes) {
    TestTree tree(hundred_byte_commands("0"));
    const ProgramRun r = harness::run_seedwell(tree.options({"-x", "-vv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("debug2: RNG instantiated with 64.00 bytes of entropy (system source: "
                         "yes)\r\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Timing jitter"), std::string::npos) << r.err;
}

}  // namespace
