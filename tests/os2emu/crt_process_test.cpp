// SPDX-License-Identifier: ISC
#include "os2emu/crt_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

char true_name[] = "true";
char* true_argv[] = {true_name, nullptr};

class CrtProcess : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0); }
    void TearDown() override {
        close(ends[0]);
        close(ends[1]);
    }
    int ends[2];
};

TEST_F(CrtProcess, AWaitRunsOutOrEndsEarlyAndLeavesWhatItDidNotWait) {
    std::int64_t timeout_usec = 30000;
    EXPECT_EQ(crt_wait_readable(ends[0], &timeout_usec), 0);
    EXPECT_EQ(timeout_usec, 0);

    ASSERT_EQ(write(ends[1], "x", 1), 1);
    timeout_usec = 2000000;
    EXPECT_EQ(crt_wait_readable(ends[0], &timeout_usec), 1);
    EXPECT_GT(timeout_usec, 1000000) << "a ready pipe must not be waited on";
    EXPECT_LT(timeout_usec, 2000000);

    // The end of the pipe is readable too.
    close(ends[1]);
    ends[1] = -1;
    EXPECT_EQ(crt_wait_readable(ends[0], nullptr), 1);
}

TEST_F(CrtProcess, AWaitOfAPartOfAMillisecondIsNotCutToNothing) {
    // A wait shorter than a millisecond still waits: rounded down, it
    // would end at once and report the time as run out before it has.
    struct timespec before;
    struct timespec after;
    std::int64_t timeout_usec = 900;
    clock_gettime(CLOCK_MONOTONIC, &before);
    EXPECT_EQ(crt_wait_readable(ends[0], &timeout_usec), 0);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const std::int64_t waited =
        (after.tv_sec - before.tv_sec) * 1000000 + (after.tv_nsec - before.tv_nsec) / 1000;
    EXPECT_GE(waited, 900);
}

TEST_F(CrtProcess, AWaitBeyondWhatPollTakesIsWaitedAsLongAsItCan) {
    // poll takes an int of milliseconds: a longer wait must neither end at
    // once nor become no wait at all. The pipe becomes readable 50 ms in.
    constexpr std::int64_t MSEC = 1000;
    const std::int64_t waits_usec[] = {
        (std::int64_t{1} << 31) * MSEC,
        (std::int64_t{1} << 32) * MSEC,
        ((std::int64_t{1} << 32) + 5) * MSEC,
        INT64_MAX,
    };
    for (std::int64_t wait_usec : waits_usec) {
        SCOPED_TRACE(wait_usec);
        std::thread writer([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(write(ends[1], "x", 1), 1);
        });
        const auto start = std::chrono::steady_clock::now();
        std::int64_t timeout_usec = wait_usec;
        EXPECT_EQ(crt_wait_readable(ends[0], &timeout_usec), 1);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
        EXPECT_GT(timeout_usec, wait_usec / 2) << "what was not waited is left";
        writer.join();
        char byte;
        ASSERT_EQ(read(ends[0], &byte, 1), 1);
    }
}

TEST_F(CrtProcess, AWaitTakesAnyDescriptorAndRefusesABadOne) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= 2000) {
        GTEST_SKIP() << "the descriptor limit is below 2000";
    }
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    int high = fcntl(ends[0], F_DUPFD_CLOEXEC, 2000);
    ASSERT_GE(high, 2000);
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    std::int64_t timeout_usec = 1000000;
    EXPECT_EQ(crt_wait_readable(high, &timeout_usec), 1);
    close(high);
    setrlimit(RLIMIT_NOFILE, &limit);

    errno = 0;
    timeout_usec = 1000;
    EXPECT_EQ(crt_wait_readable(high, &timeout_usec), -1);
    EXPECT_EQ(errno, EBADF);
    timeout_usec = -1;
    errno = 0;
    EXPECT_EQ(crt_wait_readable(ends[0], &timeout_usec), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(CrtProcess, ASpawnedChildIsWatchedWithoutBeingReaped) {
    const int close_fds[] = {ends[0], ends[0]};
    pid_t child = -1;
    char sleep_name[] = "sleep";
    char seconds[] = "5";
    char* sleep_argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(crt_spawn("/bin/sleep", sleep_argv, ends[0], ends[1], close_fds, 2, &child), 0)
        << "a descriptor listed twice must not fail the start";
    EXPECT_EQ(getpgid(child), child) << "the child leads a process group of its own";
    EXPECT_EQ(crt_child_ended(child), 0);
    kill(child, SIGKILL);
    int ended = 0;
    for (int i = 0; i < 2000 && (ended = crt_child_ended(child)) == 0; ++i) {
        usleep(1000);
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(crt_child_ended(child), 1) << "watching must leave the child unreaped";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    errno = 0;
    EXPECT_EQ(crt_child_ended(child), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(CrtProcess, AProgramThatCannotRunIsToldApartFromAStartThatFailed) {
    struct Case {
        const char* path;
        int result;
        int error;
    };
    const Case cases[] = {
        {"/bin/true", 0, 0},
        {"/nonexistent/program", CRT_SPAWN_NO_PROGRAM, ENOENT},
        {"/dev/null", CRT_SPAWN_NO_PROGRAM, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        pid_t child = -1;
        errno = 0;
        int result = crt_spawn(c.path, true_argv, ends[0], ends[1], nullptr, 0, &child);
        int error = errno;
        EXPECT_EQ(result, c.result);
        if (result == 0) {
            int status = -1;
            EXPECT_EQ(waitpid(child, &status, 0), child);
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    // No process is left to reap after a program that could not run.
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST(CrtMonotonic, TheNanosecondReadingIsTheSameClockReadFiner) {
    // Between two readings in microseconds; and in a thousand readings some
    // fall between two microseconds, which a clock of microseconds scaled
    // up would never do.
    bool finer = false;
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t before = crt_monotonic_usec();
        const std::int64_t nsec = crt_monotonic_nsec();
        const std::int64_t after = crt_monotonic_usec();
        ASSERT_LE(before, nsec / 1000);
        ASSERT_LE(nsec / 1000, after);
        finer = finer || nsec % 1000 != 0;
    }
    EXPECT_TRUE(finer);
}

}  // namespace
