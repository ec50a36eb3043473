// SPDX-License-Identifier: ISC
#include "portability/select.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os2emu/sockets.h"

namespace {

using portability::socket_stack_calls;
using portability::unix_select;

// What unix_select handed the socket stack in one call.
struct StackCall {
    std::vector<int> handles;
    int reads;
    int writes;
    int excepts;
    long timeout_msec;
};

std::vector<StackCall> stack_calls;
int scripted_result = 0;
int scripted_error = 0;

void record(const int* handles, int reads, int writes, int excepts, long timeout_msec) {
    stack_calls.push_back({std::vector<int>(handles, handles + reads + writes + excepts), reads,
                           writes, excepts, timeout_msec});
}

int recording_select(int* handles, int reads, int writes, int excepts, long timeout_msec) {
    record(handles, reads, writes, excepts, timeout_msec);
    return os2_select(handles, reads, writes, excepts, timeout_msec);
}

// Answers at once as scripted, without waiting.
int scripted_select(int* handles, int reads, int writes, int excepts, long timeout_msec) {
    record(handles, reads, writes, excepts, timeout_msec);
    return scripted_result;
}

int scripted_sock_errno() { return scripted_error; }

double now_msec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool same_set(const fd_set& a, const fd_set& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

fd_set set_of(std::initializer_list<int> fds) {
    fd_set set;
    FD_ZERO(&set);
    for (int fd : fds) {
        FD_SET(fd, &set);
    }
    return set;
}

fd_set empty_set() { return set_of({}); }

class UnixSelectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        socket_stack_calls.select = recording_select;
        stack_calls.clear();
        ASSERT_EQ(pipe(pipe_fds), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    }

    void TearDown() override {
        portability::restore_socket_stack_calls();
        for (int fd : {pipe_fds[0], pipe_fds[1], first[0], first[1], second[0], second[1]}) {
            close(fd);
        }
        for (int fd : extra_fds) {
            close(fd);
        }
    }

    // Moves fd to the descriptor number wanted, so tests choose where in the
    // sets their sockets sit.
    int move_to(int fd, int wanted) {
        EXPECT_EQ(dup2(fd, wanted), wanted);
        extra_fds.push_back(wanted);
        return wanted;
    }

    int pipe_fds[2];
    int first[2];
    int second[2];
    std::vector<int> extra_fds;
};

TEST_F(UnixSelectTest, SetsHoldingAnyOtherDescriptorBehaveAsTheCLibrarySelect) {
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    int empty_pipe[2];
    ASSERT_EQ(pipe(empty_pipe), 0);
    extra_fds = {empty_pipe[0], empty_pipe[1]};
    int closed = dup(first[0]);
    close(closed);

    struct Case {
        const char* name;
        std::vector<int> reads;
        std::vector<int> writes;
        long timeout_usec;
    };
    const Case cases[] = {
        {"pipe with data", {pipe_fds[0]}, {}, 0},
        {"empty pipe times out", {empty_pipe[0]}, {}, 20000},
        {"read and write ends", {pipe_fds[0], empty_pipe[0]}, {pipe_fds[1]}, 0},
        {"a socket and a pipe", {first[0], pipe_fds[0]}, {}, 0},
        {"a pipe in the set after a socket's", {first[0]}, {pipe_fds[1]}, 0},
        {"closed descriptor", {closed}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fd_set reads_ours = empty_set();
        fd_set writes_ours = empty_set();
        int n = 0;
        for (int fd : c.reads) {
            FD_SET(fd, &reads_ours);
            n = fd + 1 > n ? fd + 1 : n;
        }
        for (int fd : c.writes) {
            FD_SET(fd, &writes_ours);
            n = fd + 1 > n ? fd + 1 : n;
        }
        fd_set reads_theirs = reads_ours;
        fd_set writes_theirs = writes_ours;
        struct timeval ours = {0, c.timeout_usec};
        struct timeval theirs = ours;

        errno = 0;
        int our_result = unix_select(n, &reads_ours, &writes_ours, nullptr, &ours);
        int our_errno = errno;
        errno = 0;
        int their_result = select(n, &reads_theirs, &writes_theirs, nullptr, &theirs);
        EXPECT_EQ(our_result, their_result);
        EXPECT_EQ(our_errno, errno);
        EXPECT_TRUE(same_set(reads_ours, reads_theirs));
        EXPECT_TRUE(same_set(writes_ours, writes_theirs));
    }
    EXPECT_TRUE(stack_calls.empty());
}

TEST_F(UnixSelectTest, SilentSocketTimesOutWithItsSetCleared) {
    fd_set reads = set_of({first[0]});
    struct timeval timeout = {0, 200000};
    double start = now_msec();
    EXPECT_EQ(unix_select(first[0] + 1, &reads, nullptr, nullptr, &timeout), 0);
    EXPECT_GE(now_msec() - start, 190.0);
    EXPECT_TRUE(same_set(reads, empty_set()));
    ASSERT_EQ(stack_calls.size(), 1u);
    EXPECT_EQ(stack_calls[0].handles, std::vector<int>{first[0]});
    EXPECT_EQ(stack_calls[0].timeout_msec, 200);
}

TEST_F(UnixSelectTest, TimeoutsBecomeMilliseconds) {
    socket_stack_calls.select = scripted_select;
    scripted_result = 0;
    struct Case {
        time_t seconds;
        long microseconds;
        long expected_msec;
    };
    const Case cases[] = {
        {1, 999, 1000},     {0, 200000, 200},           {0, 999, 0},
        {2, 1500000, 3500}, {INT_MAX, 999999, INT_MAX}, {INT64_MAX, 0, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.microseconds << " us");
        stack_calls.clear();
        fd_set reads = set_of({first[0]});
        struct timeval timeout = {c.seconds, c.microseconds};
        EXPECT_EQ(unix_select(first[0] + 1, &reads, nullptr, nullptr, &timeout), 0);
        ASSERT_EQ(stack_calls.size(), 1u);
        EXPECT_EQ(stack_calls[0].timeout_msec, c.expected_msec);
    }

    stack_calls.clear();
    fd_set reads = set_of({first[0]});
    EXPECT_EQ(unix_select(first[0] + 1, &reads, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(stack_calls.size(), 1u);
    EXPECT_EQ(stack_calls[0].timeout_msec, -1);
}

TEST(UnixWaitReadable, AWaitOfAnyLengthIsWaitedAndLeavesWhatItDidNotWait) {
    // 2148 seconds and more are more microseconds than 32 bits hold. The
    // pipe becomes readable 50 ms in.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    for (time_t seconds : {time_t{2148}, time_t{INT32_MAX}, time_t{INT64_MAX}}) {
        SCOPED_TRACE(seconds);
        std::thread writer([&ends] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(write(ends[1], "x", 1), 1);
        });
        const auto start = std::chrono::steady_clock::now();
        struct timeval timeout = {seconds, 999999};
        EXPECT_EQ(portability::unix_wait_readable(ends[0], &timeout), 1);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
        EXPECT_GE(timeout.tv_sec, 2147) << "what was not waited is left";
        writer.join();
        char byte;
        ASSERT_EQ(read(ends[0], &byte, 1), 1);
    }
    close(ends[0]);
    close(ends[1]);
}

TEST_F(UnixSelectTest, NegativeTimeoutIsRefusedAsTheCLibraryRefusesIt) {
    for (struct timeval timeout : {timeval{-1, 0}, timeval{0, -1000}}) {
        fd_set reads = set_of({first[0]});
        fd_set before = reads;
        errno = 0;
        EXPECT_EQ(unix_select(first[0] + 1, &reads, nullptr, nullptr, &timeout), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_TRUE(same_set(reads, before));
    }
    EXPECT_TRUE(stack_calls.empty());
}

void ignore_signal(int) {}

TEST_F(UnixSelectTest, InterruptedWaitWithoutLimitFailsWithEintrAndLeavesTheSets) {
    struct sigaction action = {};
    action.sa_handler = ignore_signal;
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    pthread_t waiter = pthread_self();
    std::thread interrupter([waiter] {
        struct timespec pause = {0, 300 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        pthread_kill(waiter, SIGUSR1);
    });

    fd_set reads = set_of({first[0], second[0]});
    fd_set writes = set_of({});
    fd_set before = reads;
    double start = now_msec();
    errno = 0;
    int result = unix_select(second[0] + 1, &reads, &writes, nullptr, nullptr);
    int saved_errno = errno;
    double waited = now_msec() - start;
    interrupter.join();
    sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(saved_errno, EINTR);
    EXPECT_GE(waited, 290.0);
    EXPECT_TRUE(same_set(reads, before));
    EXPECT_TRUE(same_set(writes, empty_set()));
}

TEST_F(UnixSelectTest, OnlyTheReadySocketsStayInTheirSets) {
    ASSERT_EQ(write(second[1], "x", 1), 1);
    fd_set reads = set_of({first[0], second[0]});
    struct timeval timeout = {1, 0};
    EXPECT_EQ(unix_select((first[0] > second[0] ? first[0] : second[0]) + 1, &reads, nullptr,
                          nullptr, &timeout),
              1);
    EXPECT_TRUE(same_set(reads, set_of({second[0]})));
}

TEST_F(UnixSelectTest, GroupsKeepTheirOrderAcrossSparseSets) {
    int high = move_to(first[0], 200);
    int low = move_to(second[0], 40);
    ASSERT_EQ(write(second[1], "x", 1), 1);
    fd_set reads = set_of({high, low});
    fd_set writes = set_of({high});
    fd_set excepts = set_of({low});
    struct timeval timeout = {1, 0};

    EXPECT_EQ(unix_select(high + 1, &reads, &writes, &excepts, &timeout), 2);
    ASSERT_EQ(stack_calls.size(), 1u);
    EXPECT_EQ(stack_calls[0].handles, (std::vector<int>{low, high, high, low}));
    EXPECT_EQ(stack_calls[0].reads, 2);
    EXPECT_EQ(stack_calls[0].writes, 1);
    EXPECT_EQ(stack_calls[0].excepts, 1);
    EXPECT_TRUE(same_set(reads, set_of({low})));
    EXPECT_TRUE(same_set(writes, set_of({high})));
    EXPECT_TRUE(same_set(excepts, empty_set()));
}

TEST_F(UnixSelectTest, DescriptorsAtOrAboveTheCountAreNotLookedAt) {
    int pipe_end = move_to(pipe_fds[0], 100);
    ASSERT_EQ(write(first[1], "x", 1), 1);
    fd_set reads = set_of({first[0], pipe_end});
    struct timeval timeout = {0, 0};
    // The pipe lies at the count, so the call stays with the socket stack.
    EXPECT_EQ(unix_select(pipe_end, &reads, nullptr, nullptr, &timeout), 1);
    ASSERT_EQ(stack_calls.size(), 1u);
    EXPECT_EQ(stack_calls[0].handles, std::vector<int>{first[0]});
    EXPECT_TRUE(FD_ISSET(first[0], &reads));

    stack_calls.clear();
    int last = move_to(first[0], portability::SELECT_SET_CAPACITY - 1);
    reads = set_of({last});
    EXPECT_EQ(unix_select(portability::SELECT_SET_CAPACITY, &reads, nullptr, nullptr, &timeout), 1);
    ASSERT_EQ(stack_calls.size(), 1u);
    EXPECT_EQ(stack_calls[0].handles, std::vector<int>{last});
    EXPECT_TRUE(same_set(reads, set_of({last})));
}

TEST_F(UnixSelectTest, CountOutsideTheSetCapacityIsRefused) {
    for (int n : {portability::SELECT_SET_CAPACITY + 1, INT_MAX, -1}) {
        SCOPED_TRACE(n);
        fd_set reads = set_of({first[0]});
        fd_set before = reads;
        struct timeval timeout = {0, 0};
        errno = 0;
        EXPECT_EQ(unix_select(n, &reads, nullptr, nullptr, &timeout), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_TRUE(same_set(reads, before));
    }
    EXPECT_TRUE(stack_calls.empty());
}

TEST_F(UnixSelectTest, EmptyCallWaitsOnTheSocketStack) {
    fd_set reads = set_of({first[0]});
    struct timeval timeout = {0, 10000};
    EXPECT_EQ(unix_select(0, &reads, nullptr, nullptr, &timeout), 0);
    EXPECT_TRUE(same_set(reads, empty_set()));
    EXPECT_EQ(unix_select(first[0] + 1, nullptr, nullptr, nullptr, &timeout), 0);
    ASSERT_EQ(stack_calls.size(), 2u);
    for (const StackCall& call : stack_calls) {
        EXPECT_TRUE(call.handles.empty());
        EXPECT_EQ(call.timeout_msec, 10);
    }
}

TEST_F(UnixSelectTest, StackFailuresBecomeEintrOrEinval) {
    socket_stack_calls.select = scripted_select;
    socket_stack_calls.error = scripted_sock_errno;
    scripted_result = -1;
    const struct {
        int stack_error;
        int expected_errno;
    } cases[] = {{SOCEINTR, EINTR}, {SOCBASEERR + ENOTSOCK, EINVAL}, {SOCBASEERR + EBADF, EINVAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stack_error);
        scripted_error = c.stack_error;
        fd_set reads = set_of({first[0]});
        fd_set writes = set_of({second[0]});
        fd_set reads_before = reads;
        fd_set writes_before = writes;
        errno = 0;
        EXPECT_EQ(unix_select(second[0] + 1, &reads, &writes, nullptr, nullptr), -1);
        EXPECT_EQ(errno, c.expected_errno);
        EXPECT_TRUE(same_set(reads, reads_before));
        EXPECT_TRUE(same_set(writes, writes_before));
    }
}

}  // namespace
