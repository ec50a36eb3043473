// SPDX-License-Identifier: ISC
// Whole runs of seedwell once the time is past January 2038: a clock that
// reads 2040, as the i386 C library gives it, and a seed, its directory and
// a command file stamped 2040. Each behaves as on any other day.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hardening.h"
#include "program.h"

namespace {

using hardening::ended_cleanly;
using hardening::refused_with;
using harness::ProgramRun;
using harness::TestTree;
using ::testing::HasSubstr;
using ::testing::Not;

// 2040-01-01 00:00:00 UTC.
constexpr std::int64_t YEAR_2040 = 2208988800;

// Stamps path (not following a link) with access and change times in 2040.
void stamp_2040(const std::string& path) {
    const struct timespec times[2] = {{YEAR_2040, 0}, {YEAR_2040 + 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path << ": " << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_mtime, YEAR_2040 + 60) << "the file system keeps no time past 2038";
}

// Options whose run preloads the clock of 2040.
harness::ProgramOptions in_2040(harness::ProgramOptions options) {
    options.env.emplace_back("LD_PRELOAD", CLOCK_2040_LIBRARY);
    // The sanitizers' runtime no longer comes first among the libraries.
    options.env.emplace_back("ASAN_OPTIONS",
                             hardening::asan_options_with("verify_asan_link_order=0"));
    return options;
}

TEST(After2038, TheFakeClockFailsItsThirtyTwoBitCallsAsTheCLibraryDoes) {
    // The fake is what makes the test of the run mean something: its 32-bit
    // calls must fail, not hand back a shifted time.
    void* clock = dlopen(CLOCK_2040_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(clock, nullptr) << dlerror();
    struct Time32 {
        std::int32_t seconds;
        std::int32_t fraction;
    };
    struct Time64 {
        std::int64_t seconds;
        std::int64_t fraction;
    };
    using Call32 = int (*)(Time32*, void*);
    using Call64 = int (*)(Time64*, void*);
    auto gettimeofday32 = reinterpret_cast<Call32>(dlsym(clock, "gettimeofday"));
    auto gettimeofday64 = reinterpret_cast<Call64>(dlsym(clock, "__gettimeofday64"));
    auto time32 = reinterpret_cast<std::int32_t (*)(std::int32_t*)>(dlsym(clock, "time"));
    ASSERT_NE(gettimeofday32, nullptr);
    ASSERT_NE(gettimeofday64, nullptr);
    ASSERT_NE(time32, nullptr);
    Time32 old_time = {};
    errno = 0;
    EXPECT_EQ(gettimeofday32(&old_time, nullptr), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    errno = 0;
    EXPECT_EQ(time32(nullptr), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    Time64 now = {};
    ASSERT_EQ(gettimeofday64(&now, nullptr), 0);
    EXPECT_GE(now.seconds, YEAR_2040);
    EXPECT_LT(now.seconds, YEAR_2040 + 3600);
    dlclose(clock);
}

TEST(After2038, ARunWithTheClockIn2040DeliversItsBytesAndSavesTheSeed) {
    for (const char* format : {"-X", "-x"}) {
        SCOPED_TRACE(format);
        TestTree tree;
        ProgramRun r = harness::run_seedwell(in_2040(tree.options({format, "-v"})));
        ASSERT_TRUE(ended_cleanly(r)) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("gettimeofday")));
        EXPECT_EQ(r.out.size(), std::string(format) == "-X" ? 48u : 97u);
        EXPECT_EQ(harness::read_file(tree.seed_file()).size(), 1024u);
    }
}

TEST(After2038, ASeedAndItsDirectoryStamped2040LoadAndAreReplaced) {
    TestTree tree;
    ProgramRun first = harness::run_seedwell(tree.options({"-X"}));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string old_seed = harness::read_file(tree.seed_file());
    ASSERT_EQ(old_seed.size(), 1024u);
    stamp_2040(tree.seed_file());
    stamp_2040(tree.home + "/.zel");
    stamp_2040(tree.home);

    ProgramRun r = harness::run_seedwell(tree.options({"-X", "-v"}));
    ASSERT_TRUE(ended_cleanly(r)) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("WARNING")));
    EXPECT_THAT(r.err, Not(HasSubstr("cannot be used")));
    EXPECT_THAT(r.err, Not(HasSubstr("Random seed file not found or invalid")));
    EXPECT_THAT(r.err, HasSubstr("moving temporary PRNG seed to file " + tree.seed_file()));
    const std::string new_seed = harness::read_file(tree.seed_file());
    EXPECT_EQ(new_seed.size(), 1024u);
    EXPECT_NE(new_seed, old_seed);
}

TEST(After2038, ACommandFileStamped2040IsJudgedAsOnAnyOtherDay) {
    // A file is read; a FIFO in its place is refused at once, never waited
    // on, which a check of the name that failed on the time let through.
    struct Case {
        bool fifo;
        std::string message;  // empty: the run succeeds
    };
    const Case cases[] = {
        {false, ""},
        {true, "Not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo ? "fifo" : "file");
        TestTree tree;
        if (c.fifo) {
            ASSERT_EQ(unlink(tree.command_file().c_str()), 0);
            ASSERT_EQ(mkfifo(tree.command_file().c_str(), 0644), 0);
        }
        stamp_2040(tree.command_file());
        harness::ProgramOptions options = tree.options({"-X"});
        options.timeout_seconds = 10;
        ProgramRun r = harness::run_seedwell(options);
        ASSERT_FALSE(r.timed_out) << "the run waited on the command file";
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.size(), 48u);
        } else {
            // The message names the file as the program knows it, unmapped.
            EXPECT_TRUE(refused_with(
                r, "couldn't read entropy commands file /etc/zel/zel_prng_cmds: " + c.message));
        }
    }
}

}  // namespace
