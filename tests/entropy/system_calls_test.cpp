// SPDX-License-Identifier: ISC
#include "entropy/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    fail_system_call(entropy::CALL_MKDIR_MAPPED, 1, EACCES);
    errno = 0;
    EXPECT_EQ(entropy::sys::mkdir_mapped((dir + "/made").c_str(), 0700), -1);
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

TEST_F(SystemCallsTest, EveryEntryCanBeMadeToFail) {
    namespace sys = entropy::sys;
    // An error that none of these calls gives by itself: the call failed
    // because it was made to, not on its arguments.
    constexpr int MADE = ENOTRECOVERABLE;
    // What errno holds before each call, which close keeps.
    constexpr int BEFORE = EDOM;
    struct Case {
        entropy::SystemCall call;
        long (*make)();  // the wrapper's result, on harmless arguments
        long failed;
        bool keeps_errno = false;
    };
    static char name_template[] = "seedwell-XXXXXX";
    static char mapped[entropy::MAPPED_PATH_SIZE];
    static char* const argv[] = {nullptr};
    static struct stat st;
    static struct timeval no_wait;
    static struct timespec no_pause;
    static unsigned char byte;
    static void* block;
    const Case cases[] = {
        {entropy::CALL_OPEN_UNIX, [] { return long{sys::open_unix("/nonexistent", O_RDONLY)}; },
         -1},
        {entropy::CALL_OPEN_MAPPED, [] { return long{sys::open_mapped("/nonexistent", O_RDONLY)}; },
         -1},
        {entropy::CALL_OPENAT,
         [] { return long{sys::openat(AT_FDCWD, "/nonexistent", O_RDONLY, 0)}; }, -1},
        {entropy::CALL_MKSTEMPAT, [] { return long{sys::mkstempat(-1, name_template)}; }, -1},
        {entropy::CALL_FDOPEN, [] { return sys::fdopen(-1, "r") == nullptr ? 0L : 1L; }, 0},
        {entropy::CALL_FCLOSE, [] { return long{sys::fclose(nullptr)}; }, EOF},
        {entropy::CALL_FSTAT, [] { return long{sys::fstat(-1, &st)}; }, -1},
        {entropy::CALL_FSTATAT, [] { return long{sys::fstatat(AT_FDCWD, "/nonexistent", &st, 0)}; },
         -1},
        {entropy::CALL_FACCESSAT,
         [] { return long{sys::faccessat(AT_FDCWD, "/nonexistent", 0, 0)}; }, -1},
        {entropy::CALL_FDOPENDIR, [] { return sys::fdopendir(-1) == nullptr ? 0L : 1L; }, 0},
        {entropy::CALL_READDIR, [] { return sys::readdir(nullptr) == nullptr ? 0L : 1L; }, 0},
        {entropy::CALL_MKDIR_MAPPED,
         [] { return long{sys::mkdir_mapped("/nonexistent/made", 0700)}; }, -1},
        {entropy::CALL_MAP_UNIX_PATH,
         [] { return sys::map_unix_path("/etc", mapped) + long{mapped[0] != '\0'}; }, -1},
        {entropy::CALL_UNLINKAT, [] { return long{sys::unlinkat(-1, "x", 0)}; }, -1},
        {entropy::CALL_RENAMEAT, [] { return long{sys::renameat(-1, "x", -1, "y")}; }, -1},
        {entropy::CALL_FSYNC, [] { return long{sys::fsync(-1)}; }, -1},
        {entropy::CALL_READ, [] { return long{sys::read(-1, &byte, 1)}; }, -1},
        {entropy::CALL_WRITE, [] { return long{sys::write(-1, &byte, 1)}; }, -1},
        {entropy::CALL_CLOSE, [] { return long{sys::close(-1)}; }, -1, true},
        {entropy::CALL_DESCRIPTOR_FLAGS, [] { return long{sys::descriptor_flags(-1)}; }, -1},
        {entropy::CALL_ISATTY, [] { return long{sys::isatty(-1)}; }, 0},
        {entropy::CALL_PIPE,
         [] {
             int fds[2];
             return long{sys::pipe(fds)};
         },
         -1},
        {entropy::CALL_WAIT_READABLE, [] { return long{sys::wait_readable(-1, &no_wait)}; }, -1},
        {entropy::CALL_POLL, [] { return long{sys::poll(nullptr, 0, 0)}; }, -1},
        {entropy::CALL_START_CHILD,
         [] {
             pid_t pid;
             return long{sys::start_child("/nonexistent", argv, -1, -1, nullptr, 0, &pid)};
         },
         entropy::START_NO_PROCESS},
        {entropy::CALL_CHILD_ENDED, [] { return long{sys::child_ended(-1)}; }, -1},
        {entropy::CALL_WAITPID, [] { return long{sys::waitpid(-1, nullptr, WNOHANG)}; }, -1},
        {entropy::CALL_KILL, [] { return long{sys::kill(0x7fffffff, 0)}; }, -1},
        {entropy::CALL_SIGACTION, [] { return long{sys::sigaction(-1, nullptr, nullptr)}; }, -1},
        {entropy::CALL_SIGPROCMASK, [] { return long{sys::sigprocmask(-1, nullptr, nullptr)}; },
         -1},
        {entropy::CALL_RAISE, [] { return long{sys::raise(0)}; }, -1},
        {entropy::CALL_GETTIMEOFDAY, [] { return long{sys::gettimeofday(&no_wait, nullptr)}; }, -1},
        {entropy::CALL_MONOTONIC_USEC, [] { return static_cast<long>(sys::monotonic_usec()); }, -1},
        {entropy::CALL_MONOTONIC_NSEC, [] { return static_cast<long>(sys::monotonic_nsec()); }, -1},
        {entropy::CALL_CPU_CLOCK, [] { return static_cast<long>(sys::cpu_clock()); }, -1},
        {entropy::CALL_NANOSLEEP, [] { return long{sys::nanosleep(&no_pause, nullptr)}; }, -1},
        {entropy::CALL_SCHED_YIELD, [] { return long{sys::sched_yield()}; }, -1},
        {entropy::CALL_POSIX_MEMALIGN,
         [] {
             block = nullptr;
             return sys::posix_memalign(&block, 64, 64) + long{block != nullptr};
         },
         MADE},
        {entropy::CALL_ADVISE_HUGE_PAGES, [] { return long{sys::advise_huge_pages(&byte, 1)}; },
         -1},
        {entropy::CALL_GETPWUID, [] { return sys::getpwuid(0) == nullptr ? 0L : 1L; }, 0},
        {entropy::CALL_RAND_ADD,
         [] {
             sys::rand_add(&byte, 1, 0.0);
             return -1L;
         },
         -1},
        {entropy::CALL_RAND_BYTES, [] { return long{sys::rand_bytes(&byte, 1)}; }, 0},
        {entropy::CALL_RAND_STATUS, [] { return long{sys::rand_status()}; }, 0},
        {entropy::CALL_PROVIDER_ADD_BUILTIN,
         [] { return long{sys::provider_add_builtin(nullptr, "none", nullptr)}; }, 0},
        {entropy::CALL_PROVIDER_TRY_LOAD,
         [] { return sys::provider_try_load(nullptr, "none", 1) == nullptr ? 0L : 1L; }, 0},
        {entropy::CALL_RAND_SET_SEED_SOURCE_TYPE,
         [] { return long{sys::rand_set_seed_source_type(nullptr, "NONE", nullptr)}; }, 0},
        {entropy::CALL_SYSTEM_SEED, [] { return long{sys::system_seed(&byte, 1)}; }, 0},
    };
    std::vector<bool> covered(entropy::SYSTEM_CALL_COUNT, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        covered[c.call] = true;
        fail_system_call(c.call, 1, MADE);
        errno = BEFORE;
        EXPECT_EQ(c.make(), c.failed);
        EXPECT_EQ(errno, c.keeps_errno ? BEFORE : MADE);
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), false), 0) << "an entry has no case";
}

TEST_F(SystemCallsTest, ACloseKeepsErrnoWhetherItFailsOrNot) {
    // A failure's cause outlives the descriptors closed on its way out.
    for (int descriptor : {dup(fd), -1}) {
        errno = ENOSPC;
        EXPECT_EQ(entropy::sys::close(descriptor), descriptor == -1 ? -1 : 0);
        EXPECT_EQ(errno, ENOSPC) << descriptor;
    }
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
