// SPDX-License-Identifier: ISC
#include "os2emu/sockets.h"

#include <cerrno>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

double now_msec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

class SocketStackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(pipe(pipe_fds), 0);
    }
    void TearDown() override {
        for (int fd : {pair[0], pair[1], pipe_fds[0], pipe_fds[1]}) {
            close(fd);
        }
    }
    int pair[2];
    int pipe_fds[2];
};

TEST_F(SocketStackTest, OnlySocketsHaveHandles) {
    EXPECT_EQ(_getsockhandle(pair[0]), pair[0]);
    errno = 0;
    EXPECT_EQ(_getsockhandle(pipe_fds[0]), -1);
    EXPECT_EQ(errno, ENOTSOCK);
    int closed = dup(pair[0]);
    close(closed);
    errno = 0;
    EXPECT_EQ(_getsockhandle(closed), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SocketStackTest, EntriesThatAreNotReadyComeBackAsMinusOne) {
    // Nothing to read yet, but always room to write.
    std::vector<int> handles = {pair[0], pair[0], pair[0]};
    EXPECT_EQ(os2_select(handles.data(), 1, 1, 1, 1000), 1);
    EXPECT_EQ(handles, (std::vector<int>{-1, pair[0], -1}));

    ASSERT_EQ(write(pair[1], "x", 1), 1);
    handles = {pair[1], pair[0]};
    EXPECT_EQ(os2_select(handles.data(), 2, 0, 0, 1000), 1);
    EXPECT_EQ(handles, (std::vector<int>{-1, pair[0]}));
}

TEST_F(SocketStackTest, TimeOutMarksEveryEntry) {
    std::vector<int> handles = {pair[0], pair[1]};
    double start = now_msec();
    EXPECT_EQ(os2_select(handles.data(), 2, 0, 0, 50), 0);
    EXPECT_GE(now_msec() - start, 45.0);
    EXPECT_EQ(handles, (std::vector<int>{-1, -1}));
}

TEST_F(SocketStackTest, HangUpWakesReadersOnlyAndOthersWaitOut) {
    close(pair[1]);
    pair[1] = -1;
    // A closed peer is end of file for a reader, nothing exceptional.
    std::vector<int> handles = {pair[0]};
    EXPECT_EQ(os2_select(handles.data(), 1, 0, 0, 1000), 1);
    EXPECT_EQ(handles, std::vector<int>{pair[0]});

    handles = {pair[0]};
    double start = now_msec();
    EXPECT_EQ(os2_select(handles.data(), 0, 0, 1, 100), 0);
    EXPECT_GE(now_msec() - start, 95.0);
    EXPECT_EQ(handles, std::vector<int>{-1});
}

TEST_F(SocketStackTest, RefusalsLeaveTheEntriesAndSetTheStackError) {
    struct Case {
        const char* name;
        std::vector<int> handles;
        int reads;
        int writes;
        long timeout_msec;
        int expected_error;
    };
    const Case cases[] = {
        {"not a socket", {pair[0], pipe_fds[0]}, 2, 0, 0, SOCBASEERR + ENOTSOCK},
        {"negative count", {pair[0]}, -1, 0, 0, SOCBASEERR + EINVAL},
        {"too many entries", {pair[0]}, OS2_SELECT_MAX_ENTRIES, 1, 0, SOCBASEERR + EINVAL},
        {"timeout below -1", {pair[0]}, 1, 0, -2, SOCBASEERR + EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> handles = c.handles;
        EXPECT_EQ(os2_select(handles.data(), c.reads, c.writes, 0, c.timeout_msec), -1);
        EXPECT_EQ(sock_errno(), c.expected_error);
        EXPECT_EQ(handles, c.handles);
    }
}

TEST_F(SocketStackTest, ErrorNumberIsKeptPerThread) {
    std::vector<int> handles = {pipe_fds[0]};
    ASSERT_EQ(os2_select(handles.data(), 1, 0, 0, 0), -1);
    ASSERT_EQ(sock_errno(), SOCBASEERR + ENOTSOCK);
    int other_thread_result = 0;
    int other_thread_error = 0;
    std::thread other([&] {
        int bad = -1;
        other_thread_result = os2_select(&bad, 1, 0, 0, 0);
        other_thread_error = sock_errno();
    });
    other.join();
    EXPECT_EQ(other_thread_result, -1);
    EXPECT_EQ(other_thread_error, SOCBASEERR + EBADF);
    EXPECT_EQ(sock_errno(), SOCBASEERR + ENOTSOCK);
}

}  // namespace
