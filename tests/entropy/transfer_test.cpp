// SPDX-License-Identifier: ISC
#include "entropy/transfer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "entropy/system_calls.h"
#include "support/log.h"

namespace {

using entropy::fd_ready_wait_seconds;
using entropy::read_all;
using entropy::wait_fd_ready;
using entropy::write_all;
using namespace support;

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read_end >= 0) {
            close(read_end);
        }
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) {
            close(write_end);
        }
        write_end = -1;
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fd_ready_wait_seconds = 1;
        log_init("test", INFO, USER, 1);
    }
    void TearDown() override {
        fd_ready_wait_seconds = 30;
        entropy::restore_system_calls();
    }
};

TEST_F(TransferTest, ReadsAndWritesWholeBuffers) {
    Pipe p;
    ASSERT_GE(p.read_end, 0);
    char data[] = "0123456789abcdefghij";
    EXPECT_EQ(write_all(p.write_end, data, 20), 20u);
    char in[20] = {};
    EXPECT_EQ(read_all(p.read_end, in, 20), 20u);
    EXPECT_EQ(std::string(in, 20), std::string(data, 20));
}

TEST_F(TransferTest, EndOfFileGivesTheCountSoFarAndEpipe) {
    Pipe p;
    ASSERT_EQ(write(p.write_end, "0123456789", 10), 10);
    p.close_write();
    char in[20];
    std::memset(in, 'X', sizeof in);
    errno = 0;
    EXPECT_EQ(read_all(p.read_end, in, 20), 10u);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(std::string(in, 20), "0123456789XXXXXXXXXX");
}

TEST_F(TransferTest, NeverReadyDescriptorTimesOutWithZeroAndErrnoKept) {
    Pipe p;
    char in[8];
    for (std::size_t n : {std::size_t{8}, std::size_t{0}}) {
        // n = 0 still waits first.
        errno = 1234;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(read_all(p.read_end, in, n), 0u);
        EXPECT_GE(seconds_since(start), 0.9) << n;
        EXPECT_EQ(errno, 1234);
    }
}

TEST_F(TransferTest, ZeroBytesOnAReadyDescriptorMoveNothing) {
    Pipe p;
    char data[1] = {'x'};
    EXPECT_EQ(write_all(p.write_end, data, 0), 0u);
    char in[1];
    EXPECT_EQ(fcntl(p.read_end, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(read(p.read_end, in, 1), -1);  // nothing was written
}

TEST_F(TransferTest, FailedWaitGivesZeroAndLogsAtDebug1) {
    // A descriptor far above any this test opens, so none comes to hold it.
    // The kernel's select skips descriptors beyond the process's table, as
    // if they were never ready, so make the table reach it before closing it.
    const int closed = 250;
    ASSERT_EQ(dup2(2, closed), closed);
    ASSERT_EQ(close(closed), 0);
    for (int level : {INFO, DEBUG1}) {
        log_init("test", level, USER, 1);
        char in[4];
        int saved = 0;
        std::size_t result = 1;
        const std::string err = support_test::capture_stderr([&] {
            result = read_all(closed, in, sizeof in);
            saved = errno;
        });
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(saved, EBADF);
        EXPECT_EQ(err, level == DEBUG1 ? "debug1: hehe\r\n" : "");
    }
}

// A scripted read or write: each call takes the next result; positive
// results move that many bytes.
struct ScriptStep {
    ssize_t result;
    int error;
};
std::vector<ScriptStep> script;
std::size_t script_pos;
std::vector<std::size_t> requested;

ssize_t scripted(std::size_t n) {
    requested.push_back(n);
    const ScriptStep step = script.at(script_pos++);
    if (step.result < 0) {
        errno = step.error;
        return -1;
    }
    return step.result;
}

struct ScriptCase {
    const char* name;
    std::vector<ScriptStep> steps;
    std::size_t result;
    int error;  // errno afterwards, 0 when not checked
    std::vector<std::size_t> requested;
};

const ScriptCase script_cases[] = {
    {"chunks", {{3, 0}, {4, 0}, {3, 0}}, 10, 0, {10, 7, 3}},
    {"interrupted and busy calls are repeated",
     {{-1, EINTR}, {5, 0}, {-1, EAGAIN}, {5, 0}},
     10,
     0,
     {10, 10, 5, 5}},
    {"failure", {{4, 0}, {-1, EIO}}, 0, EIO, {10, 6}},
    {"nothing taken", {{4, 0}, {0, 0}}, 4, EPIPE, {10, 6}},
};

TEST_F(TransferTest, ReadsAndWritesFollowTheCallsResults) {
    entropy::system_calls.read = [](int, void*, std::size_t n) { return scripted(n); };
    entropy::system_calls.write = [](int, const void*, std::size_t n) { return scripted(n); };
    // Each end is ready for its own direction only: a byte waits in the
    // pipe, which the scripted reads never take.
    Pipe p;
    ASSERT_EQ(write(p.write_end, "r", 1), 1);
    for (bool reading : {true, false}) {
        for (const ScriptCase& t : script_cases) {
            SCOPED_TRACE(std::string(t.name) + (reading ? ", reading" : ", writing"));
            script = t.steps;
            script_pos = 0;
            requested.clear();
            char buffer[10] = {};
            errno = 0;
            EXPECT_EQ(reading ? read_all(p.read_end, buffer, sizeof buffer)
                              : write_all(p.write_end, buffer, sizeof buffer),
                      t.result);
            if (t.error != 0) {
                EXPECT_EQ(errno, t.error);
            }
            EXPECT_EQ(requested, t.requested);
            EXPECT_EQ(script_pos, t.steps.size());
        }
    }
}

TEST_F(TransferTest, WaitReportsReadinessAndTimeout) {
    Pipe p;
    EXPECT_EQ(wait_fd_ready(p.write_end, 0), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_fd_ready(p.read_end, 1), 0);
    EXPECT_GE(seconds_since(start), 0.9);
    ASSERT_EQ(write(p.write_end, "x", 1), 1);
    EXPECT_EQ(wait_fd_ready(p.read_end, 1), 1);
}

TEST_F(TransferTest, WaitTakesEveryDescriptorNumberAndRefusesNegativeOnes) {
    // A caller may hand the program descriptors far above any set's size.
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t needed = FD_SETSIZE + 8;
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = needed;
        limit.rlim_max = limit.rlim_max < needed ? needed : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            GTEST_SKIP() << "cannot open descriptors beyond " << FD_SETSIZE;
        }
    }
    Pipe p;
    for (int fd : {FD_SETSIZE, FD_SETSIZE + 5}) {
        ASSERT_EQ(dup2(p.write_end, fd), fd);
        EXPECT_EQ(wait_fd_ready(fd, 0), 1) << fd;
        char data[] = "high";
        EXPECT_EQ(write_all(fd, data, 4), 4u) << fd;
        close(fd);
    }
    char in[8] = {};
    EXPECT_EQ(read_all(p.read_end, in, 8), 8u);
    EXPECT_EQ(std::string(in, 8), "highhigh");

    errno = 0;
    EXPECT_EQ(wait_fd_ready(-1, 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A write end that the caller made non-blocking: the pipe fills, and the
// loop must wait for the reader instead of spinning on EAGAIN.
struct CountedWrites {
    std::atomic<int> busy{0};     // calls that found the pipe full
    std::atomic<int> written{0};  // calls that moved bytes
};
CountedWrites counted;

ssize_t counted_write(int fd, const void* buffer, std::size_t n) {
    const ssize_t moved = write(fd, buffer, n);
    if (moved == -1 && errno == EAGAIN) {
        // A spinning loop would come back here without end.
        if (++counted.busy > 100000) {
            errno = ENOSPC;
        }
    } else if (moved > 0) {
        ++counted.written;
    }
    return moved;
}

TEST_F(TransferTest, FullNonBlockingDescriptorIsWaitedOnUntilTheReaderTakes) {
    Pipe p;
    ASSERT_EQ(fcntl(p.write_end, F_SETFL, O_NONBLOCK), 0);
    std::vector<unsigned char> data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    std::vector<unsigned char> received;
    std::thread reader([&] {
        unsigned char chunk[16384];
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const ssize_t n = read(p.read_end, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            received.insert(received.end(), chunk, chunk + n);
        }
    });
    counted.busy = 0;
    counted.written = 0;
    entropy::system_calls.write = counted_write;
    const std::size_t result = write_all(p.write_end, data.data(), data.size());
    p.close_write();
    reader.join();
    EXPECT_EQ(result, data.size());
    EXPECT_TRUE(received == data) << received.size() << " bytes arrived";
    // Every wait ends when the reader has made room, so a full pipe is met
    // at most once for each write that moved bytes.
    EXPECT_LE(counted.busy.load(), counted.written.load() + 1);
}

TEST_F(TransferTest, FullNonBlockingDescriptorThatNobodyReadsTimesOut) {
    Pipe p;
    ASSERT_EQ(fcntl(p.write_end, F_SETFL, O_NONBLOCK), 0);
    std::vector<unsigned char> data(1 << 20, 'n');
    counted.busy = 0;
    counted.written = 0;
    entropy::system_calls.write = counted_write;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(write_all(p.write_end, data.data(), data.size()), 0u);
    EXPECT_GE(seconds_since(start), 0.9);
    EXPECT_EQ(counted.written.load(), 1);  // what the pipe holds
    EXPECT_EQ(counted.busy.load(), 1);     // then one wait, which timed out
}

void on_alarm(int) {}

TEST_F(TransferTest, InterruptedWaitStartsAFreshWait) {
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: select sees EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
    itimerval timer{};
    timer.it_value.tv_usec = 500000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    Pipe p;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_fd_ready(p.read_end, 1), 0);
    // Half a second until the signal, then a whole new second.
    EXPECT_GE(seconds_since(start), 1.4);
    sigaction(SIGALRM, &old, nullptr);
}

}  // namespace
