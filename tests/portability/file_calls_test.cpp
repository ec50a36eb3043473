// SPDX-License-Identifier: ISC
#include "portability/file_calls.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "portability/path_map.h"
#include "program.h"

namespace {

class FileCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        harness::unset_path_map_variables();
        dir = harness::make_temp_dir();
    }
    void TearDown() override {
        harness::remove_tree(dir);
        unsetenv("UNIXROOT");
    }
    std::string dir;
};

bool is_host_null_device(const struct stat& st) {
    struct stat null_st;
    return stat("/dev/null", &null_st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null_st.st_rdev;
}

TEST_F(FileCalls, DevNullReachesTheHostNullDevice) {
    struct stat st;
    ASSERT_EQ(portability::unix_stat("/dev/null", &st), 0) << std::strerror(errno);
    EXPECT_TRUE(is_host_null_device(st));

    int fd = portability::unix_open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(write(fd, "x", 1), 1);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);

    std::FILE* file = portability::unix_fopen("/dev/null", "r");
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    EXPECT_EQ(std::fgetc(file), EOF);
    std::fclose(file);
}

TEST_F(FileCalls, MappedPathsAreUsedAndErrorsComeBackUntouched) {
    setenv("UNIXROOT", dir.c_str(), 1);
    harness::write_file(dir + "/etc/zel/file", "mapped\n");

    struct stat st;
    ASSERT_EQ(portability::unix_stat("/etc/zel/file", &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_size, 7);
    std::FILE* file = portability::unix_fopen("/etc/zel/file", "r");
    ASSERT_NE(file, nullptr);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "mapped\n");
    std::fclose(file);

    errno = 0;
    EXPECT_EQ(portability::unix_stat("/etc/zel/missing", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(portability::unix_open("/etc/zel/missing", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(portability::unix_fopen("/etc/zel/file/below", "r"), nullptr);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(FileCalls, OpenHandsOnTheCreationMode) {
    mode_t old_mask = umask(0);
    std::string path = dir + "/created";
    int fd = portability::unix_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    umask(old_mask);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileCalls, PathsTooLongForTheBufferNeverReachThePlatform) {
    // 260 characters fit and reach the platform, which finds nothing; 261
    // are refused before any call.
    std::string fits = dir + "/" + std::string(portability::MAPPED_PATH_MAX - dir.size() - 1, 'a');
    std::string too_long = fits + "a";
    struct stat st;
    errno = 0;
    EXPECT_EQ(portability::unix_stat(fits.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);

    errno = 0;
    EXPECT_EQ(portability::unix_stat(too_long.c_str(), &st), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(portability::unix_open(too_long.c_str(), O_WRONLY | O_CREAT, 0600), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(portability::unix_fopen(too_long.c_str(), "w"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Nothing was created under the name cut to fit either.
    EXPECT_NE(stat(fits.c_str(), &st), 0);
}

TEST_F(FileCalls, PipeReadEndAloneIsNonBlocking) {
    int fds[2];
    ASSERT_EQ(portability::unix_pipe(fds), 0) << std::strerror(errno);
    char c;
    errno = 0;
    EXPECT_EQ(read(fds[0], &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_EQ(fcntl(fds[0], F_GETPIPE_SZ), 16384);
    // No program started later inherits either end by accident.
    EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(write(fds[1], "ab", 2), 2);
    char buffer[4];
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 2);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(FileCalls, PipeFailureLeavesTheArrayAlone) {
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    // Fill every descriptor so that the pipe itself cannot be made.
    int first = dup(0);
    ASSERT_GE(first, 0);
    close(first);
    struct rlimit tight = old_limit;
    tight.rlim_cur = static_cast<rlim_t>(first);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int fds[2] = {-7, -7};
    errno = 0;
    int result = portability::unix_pipe(fds);
    int saved = errno;
    setrlimit(RLIMIT_NOFILE, &old_limit);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(saved, EMFILE);
    EXPECT_EQ(fds[0], -7);
    EXPECT_EQ(fds[1], -7);
}

// The host's soft limit on the pipe buffers of one user, in pages; 0 for
// none.
long pipe_user_pages_soft() {
    std::string text = harness::read_file("/proc/sys/fs/pipe-user-pages-soft");
    return text.empty() ? 0 : std::stol(text);
}

TEST_F(FileCalls, APipeWhoseBufferTheHostWillNotGrowStillServes) {
    // A user whose pipes hold more than the host's soft limit of buffer
    // pages gets new pipes of the smallest size, and may not grow them:
    // the pipe must serve with the buffer it has.
    const long soft = pipe_user_pages_soft();
    const long page = sysconf(_SC_PAGESIZE);
    if (soft <= 0 || page <= 0) {
        GTEST_SKIP() << "the host sets no soft limit on pipe buffers";
    }
    const long pipes = soft * page / 65536 + 16;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A user id of its own, whose pipes no other process holds; the
        // limit does not hold for root.
        struct rlimit files = {static_cast<rlim_t>(2 * pipes + 64),
                               static_cast<rlim_t>(2 * pipes + 64)};
        const uid_t uid = 200000 + static_cast<uid_t>(getpid());
        if (setrlimit(RLIMIT_NOFILE, &files) != 0 ||
            (geteuid() == 0 && (setgid(uid) != 0 || setuid(uid) != 0))) {
            _exit(2);
        }
        for (long i = 0; i < pipes; ++i) {
            int held[2];
            if (pipe(held) != 0) {
                _exit(3);
            }
        }
        int fds[2];
        if (portability::unix_pipe(fds) != 0) {
            _exit(1);
        }
        char buffer[4];
        const bool works = write(fds[1], "ab", 2) == 2 && read(fds[0], buffer, 4) == 2 &&
                           read(fds[0], buffer, 4) == -1 && errno == EAGAIN;
        _exit(works ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "cannot hold " << pipes << " pipes as a user of its own here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: unix_pipe failed; 4: the pipe does not serve";
}

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

TEST_F(FileCalls, MkstempFillsTheXsAndCreatesAPrivateFile) {
    struct Case {
        mode_t mask;
        mode_t mode;
    };
    for (Case c : {Case{022, 0600}, Case{0177, 0600}, Case{0, 0600}, Case{0277, 0400}}) {
        SCOPED_TRACE(c.mask);
        std::string prefix = dir + "/seed.";
        std::string tmpl = prefix + "XXXXXXXXXX";
        mode_t old_mask = umask(c.mask);
        int fd = portability::unix_mkstemp(tmpl.data());
        umask(old_mask);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
        // No command that the run starts inherits it.
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_EQ(write(fd, "x", 1), 1);
        close(fd);
        ASSERT_EQ(tmpl.size(), prefix.size() + 10);
        EXPECT_EQ(tmpl.compare(0, prefix.size(), prefix), 0);
        for (char x : tmpl.substr(prefix.size())) {
            EXPECT_TRUE(is_name_character(x)) << tmpl;
        }
        EXPECT_NE(tmpl.substr(prefix.size()), "XXXXXXXXXX");
        struct stat st;
        ASSERT_EQ(stat(tmpl.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_size, 1);
        unlink(tmpl.c_str());
    }
}

TEST_F(FileCalls, MkstempNeverReusesAName) {
    std::string first = dir + "/t.XXXXXXXXXX";
    std::string second = first;
    int a = portability::unix_mkstemp(first.data());
    int b = portability::unix_mkstemp(second.data());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    close(a);
    close(b);
}

TEST_F(FileCalls, MkstempGivesUpWithEnoentWhenEveryNameIsTaken) {
    // One X allows 62 names; with all of them taken the bounded retry ends.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (char c : alphabet) {
        harness::write_file(dir + "/f" + c, "");
    }
    std::string tmpl = dir + "/fX";
    errno = 0;
    EXPECT_EQ(portability::unix_mkstemp(tmpl.data()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(tmpl, dir + "/fX");
}

TEST_F(FileCalls, MkstempReportsTheCreationError) {
    harness::write_file(dir + "/file", "");
    struct Case {
        std::string tmpl;
        int error;
    };
    const Case cases[] = {
        {dir + "/missing/t.XXXXXX", ENOENT},
        {dir + "/file/t.XXXXXX", ENOTDIR},
        {dir + "/file", ENOENT},  // no X: the only name is taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        std::string tmpl = c.tmpl;
        errno = 0;
        EXPECT_EQ(portability::unix_mkstemp(tmpl.data()), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(tmpl, c.tmpl);
    }
    std::string plain = dir + "/plain";
    int fd = portability::unix_mkstemp(plain.data());
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(plain, dir + "/plain");
}

TEST_F(FileCalls, MkstempAtCreatesInTheOpenDirectoryWhateverItsPathNamesSince) {
    ASSERT_EQ(mkdir((dir + "/seed").c_str(), 0700), 0);
    int seed_dir = open((dir + "/seed").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(seed_dir, 0);
    // The directory moves away and a link to another takes its name.
    ASSERT_EQ(rename((dir + "/seed").c_str(), (dir + "/moved").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/other").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir + "/other").c_str(), (dir + "/seed").c_str()), 0);

    std::string name = "prng_seed.XXXXXXXXXX";
    int fd = portability::unix_mkstempat(seed_dir, name.data());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(fd);
    EXPECT_NE(name, "prng_seed.XXXXXXXXXX");
    struct stat st;
    ASSERT_EQ(stat((dir + "/moved/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(stat((dir + "/other/" + name).c_str(), &st), 0);

    // A link under the chosen name is never followed.
    std::string taken = "x";
    ASSERT_EQ(symlinkat((dir + "/other/target").c_str(), seed_dir, "x"), 0);
    errno = 0;
    EXPECT_EQ(portability::unix_mkstempat(seed_dir, taken.data()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(stat((dir + "/other/target").c_str(), &st), 0);
    close(seed_dir);
}

TEST_F(FileCalls, MkstempDoesNotMapTheTemplate) {
    if (dir.rfind("/tmp/", 0) != 0) {
        GTEST_SKIP() << "the temporary directory " << dir << " is not under /tmp/";
    }
    // Through the map this template would land below another directory,
    // where its parent does not exist.
    std::string other = harness::make_temp_dir();
    setenv("TMP", other.c_str(), 1);
    std::string tmpl = dir + "/t.XXXXXX";
    int fd = portability::unix_mkstemp(tmpl.data());
    unsetenv("TMP");
    harness::remove_tree(other);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    struct stat st;
    EXPECT_EQ(stat(tmpl.c_str(), &st), 0);
}

}  // namespace
