// SPDX-License-Identifier: ISC
#include "entropy/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"

namespace {

using entropy::fail_system_call;
using entropy::restore_system_calls;
using entropy::system_calls;

class SystemCallsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = harness::make_temp_dir();
        fd = open((dir + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        restore_system_calls();
        close(fd);
        harness::remove_tree(dir);
    }
    std::string dir;
    int fd = -1;
};

// The result and errno of each of count calls to fsync on the test's file.
std::vector<std::pair<int, int>> fsync_results(int fd, int count) {
    std::vector<std::pair<int, int>> results;
    for (int i = 0; i < count; ++i) {
        errno = 0;
        int result = entropy::sys::fsync(fd);
        results.emplace_back(result, errno);
    }
    return results;
}

TEST_F(SystemCallsTest, TheNthCallFailsOnceWithTheChosenError) {
    fail_system_call(entropy::CALL_FSYNC, 3, EIO);
    EXPECT_EQ(fsync_results(fd, 4),
              (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {-1, EIO}, {0, 0}}));

    // A cancelled failure and one of another entry leave the calls alone.
    fail_system_call(entropy::CALL_FSYNC, 1, EIO);
    fail_system_call(entropy::CALL_FSYNC, 0, EIO);
    fail_system_call(entropy::CALL_RENAMEAT, 1, EXDEV);
    EXPECT_EQ(fsync_results(fd, 2), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
    errno = 0;
    EXPECT_EQ(entropy::sys::renameat(AT_FDCWD, "/nonexistent/a", AT_FDCWD, "/nonexistent/b"), -1);
    EXPECT_EQ(errno, EXDEV);
}

TEST_F(SystemCallsTest, EachCallFailsWithItsOwnFailureValue) {
    unsigned char byte = 0;
    fail_system_call(entropy::CALL_RAND_BYTES, 1, ENOMEM);
    EXPECT_EQ(entropy::sys::rand_bytes(&byte, 1), 0);
    EXPECT_EQ(entropy::sys::rand_bytes(&byte, 1), 1);
    fail_system_call(entropy::CALL_RAND_STATUS, 1, ENOMEM);
    EXPECT_EQ(entropy::sys::rand_status(), 0);
    fail_system_call(entropy::CALL_MKDIR, 1, EACCES);
    errno = 0;
    EXPECT_EQ(entropy::sys::mkdir((dir + "/made").c_str(), 0700), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(access((dir + "/made").c_str(), F_OK), -1) << "the failed call reached the system";

    // A failed RAND_add hands nothing on.
    static int added;
    added = 0;
    system_calls.rand_add = [](const void*, int, double) { added++; };
    fail_system_call(entropy::CALL_RAND_ADD, 2, EIO);
    for (int i = 0; i < 3; ++i) {
        entropy::sys::rand_add(&byte, 1, 0.0);
    }
    EXPECT_EQ(added, 2);
}

TEST_F(SystemCallsTest, RestoringPutsBackEveryCallAndCancelsEveryFailure) {
    static int calls;
    calls = 0;
    system_calls.fsync = [](int) {
        calls++;
        return -1;
    };
    EXPECT_EQ(entropy::sys::fsync(fd), -1);
    EXPECT_EQ(calls, 1);
    fail_system_call(entropy::CALL_FSYNC, 1, EIO);
    fail_system_call(entropy::CALL_WAITPID, 1, EINTR);

    restore_system_calls();
    EXPECT_EQ(fsync_results(fd, 1), (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(calls, 1);
    int status;
    errno = 0;
    EXPECT_EQ(entropy::sys::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "the real waitpid answers: no children";
}

}  // namespace
