// SPDX-License-Identifier: ISC
// Whole runs of seedwell in a home that its owner, or the file system under
// it, has made hostile: links where the seed and its directory belong,
// directories others may write in or their owner may not search, a creation
// mask that takes the search bit, a home that the path map moves, and inode
// numbers beyond 32 bits. Whatever the home holds, the run writes nothing
// outside the seed's own directory and still delivers its bytes.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hardening.h"
#include "program.h"
#include "users.h"

namespace {

using hardening::ended_cleanly;
using hardening::files_in;
using hardening::refused_with;
using harness::ProgramRun;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StrEq;

constexpr std::size_t SEED_SIZE = 1024;
constexpr uid_t NOBODY = 65534;

std::string counting_pattern(std::size_t n, unsigned char first) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>(static_cast<unsigned char>(first + i));
    }
    return text;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A private file of user 0, as a seed or a secret would be.
void write_private(const std::string& path, const std::string& text) {
    harness::write_file(path, text);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

// File systems mounted for one test, unmounted in reverse order before the
// tree that holds their mount points is removed.
struct Mounts {
    std::vector<std::string> targets;
    ~Mounts() {
        for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
            umount2(it->c_str(), MNT_DETACH);
        }
    }
};

class HostileHome : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mounts and files of user 0, whom the user database names without
        // the driver: root, or user 0 of a user namespace.
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs to run as user 0: it makes files of user 0 and mounts";
        }
    }

    ProgramRun run(std::vector<std::string> args, const std::string& home = "") {
        return harness::run_seedwell(
            tree.options(std::move(args), home.empty() ? tree.home : home));
    }
    std::string seed_dir() const { return tree.home + "/.zel"; }
    std::string seed_path() const { return seed_dir() + "/prng_seed"; }
    std::string refused_directory(const std::string& reason) const {
        return "PRNG seed directory " + seed_dir() + " cannot be used: " + reason + "\r\n";
    }
    std::string not_replaced() const {
        return "PRNG seedfile " + seed_path() + " was not replaced\r\n";
    }

    harness::TestTree tree;
};

TEST_F(HostileHome, ASeedDirectoryThatCannotBeUsedGetsNoSeedAndTheRunGoesOn) {
    if (!harness::user_exists(NOBODY)) {
        GTEST_SKIP() << "gives files to user 65534, whom this user namespace lacks";
    }
    // The places a link may lead to: directories that the home's owner chose.
    const std::string chosen = tree.base + "/chosen";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;
    };
    const Case cases[] = {
        {"a link to an empty directory",
         [&] {
             ASSERT_EQ(mkdir(chosen.c_str(), 0700), 0);
             ASSERT_EQ(symlink(chosen.c_str(), seed_dir().c_str()), 0);
         },
         "it is a symbolic link"},
        {"a link to a directory with a seed",
         [&] {
             ASSERT_EQ(mkdir(chosen.c_str(), 0700), 0);
             write_private(chosen + "/prng_seed", counting_pattern(SEED_SIZE, 1));
             ASSERT_EQ(symlink(chosen.c_str(), seed_dir().c_str()), 0);
         },
         "it is a symbolic link"},
        {"another user's directory",
         [&] {
             ASSERT_EQ(mkdir(seed_dir().c_str(), 0700), 0);
             write_private(seed_path(), counting_pattern(SEED_SIZE, 1));
             ASSERT_EQ(chown(seed_dir().c_str(), NOBODY, NOBODY), 0);
         },
         "it is owned by uid 65534, not uid 0"},
        {"a directory its group may write in",
         [&] {
             ASSERT_EQ(mkdir(seed_dir().c_str(), 0700), 0);
             ASSERT_EQ(chmod(seed_dir().c_str(), 0770), 0);
             write_private(seed_path(), counting_pattern(SEED_SIZE, 1));
         },
         "its mode 0770 lets others write in it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::remove_tree(seed_dir());
        harness::remove_tree(chosen);
        c.make();
        const std::string place = exists(chosen) ? chosen : seed_dir();
        const std::vector<std::string> before = files_in(place);

        ProgramRun r = run({"-X"});
        ASSERT_TRUE(ended_cleanly(r));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.size(), 48u);
        // Said at the default level, once by the load and once by the save,
        // which tells that the seed stayed as it was.
        EXPECT_EQ(r.err,
                  refused_directory(c.reason) + refused_directory(c.reason) + not_replaced());
        EXPECT_EQ(files_in(place), before);
        if (!before.empty()) {
            EXPECT_TRUE(harness::read_file(place + "/prng_seed") == counting_pattern(SEED_SIZE, 1))
                << "the seed in " << place << " was replaced";
        }
    }
}

TEST_F(HostileHome, ASeedDirectoryItsOwnerCannotSearchIsReported) {
    if (!harness::user_exists(NOBODY)) {
        GTEST_SKIP() << "gives files to user 65534, whom this user namespace lacks";
    }
    if (!harness::programs_open_to_other_users()) {
        GTEST_SKIP() << harness::PROGRAMS_CLOSED_TO_OTHERS;
    }
    // What a first run under umask 0177 used to leave: a directory of mode
    // 0600. Its owner, not root, can neither load nor save a seed there.
    ASSERT_EQ(chmod(tree.base.c_str(), 0755), 0);
    ASSERT_EQ(chown(tree.home.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(mkdir(seed_dir().c_str(), 0600), 0);
    ASSERT_EQ(chown(seed_dir().c_str(), NOBODY, NOBODY), 0);
    const harness::ProgramOptions options = tree.options({"-X"});
    EXPECT_EXIT(
        {
            if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) {
                std::_Exit(3);
            }
            ProgramRun r = harness::run_seedwell(options);
            std::fputs(r.err.c_str(), stderr);
            std::_Exit(r.exited && r.out.size() == 48 ? r.status : 4);
        },
        ExitedWithCode(0),
        StrEq(refused_directory("Permission denied (mode 0600)") +
              refused_directory("Permission denied (mode 0600)") + not_replaced()));
}

TEST_F(HostileHome, AFirstRunUnderAnyCreationMaskMakesADirectoryThatLaterRunsUse) {
    for (const char* mask : {"0177", "0777", "0000"}) {
        SCOPED_TRACE(mask);
        harness::remove_tree(seed_dir());
        ProgramRun first =
            hardening::run_seedwell_after(std::string("umask ") + mask, tree.options({"-X"}));
        ASSERT_TRUE(ended_cleanly(first));
        EXPECT_EQ(first.status, 0) << first.err;
        struct stat st;
        ASSERT_EQ(stat(seed_dir().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(stat(seed_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        ProgramRun later = run({"-X", "-v"});
        EXPECT_EQ(later.status, 0) << later.err;
        EXPECT_THAT(later.err, Not(HasSubstr("Random seed file not found")));
        EXPECT_THAT(later.err, Not(HasSubstr("WARNING")));
    }
}

TEST_F(HostileHome, SomethingOtherThanAFileAtTheSeedPathIsNeverOpened) {
    // A secret that only root may read, which a link would hand to the load.
    const std::string secret = tree.base + "/secret";
    write_private(secret, counting_pattern(SEED_SIZE, 40));
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    Mounts device_mount;
    const Case cases[] = {
        {"a link to a root-only file",
         [&] { ASSERT_EQ(symlink(secret.c_str(), seed_path().c_str()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(seed_path().c_str(), 0600), 0); }},
        {"a socket",
         [&] {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             struct sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             ASSERT_LT(seed_path().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, seed_path().c_str());
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(fd);
         }},
        // Last, since its mount stays until the test ends. A user namespace
        // may make no device: there the null device is bound over a file.
        {"a device",
         [&] {
             if (mknod(seed_path().c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
                 return;
             }
             ASSERT_EQ(errno, EPERM);
             harness::write_file(seed_path(), "");
             ASSERT_EQ(mount("/dev/null", seed_path().c_str(), nullptr, MS_BIND, nullptr), 0);
             device_mount.targets.push_back(seed_path());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::remove_tree(seed_dir());
        ASSERT_EQ(mkdir(seed_dir().c_str(), 0700), 0);
        c.make();
        ProgramRun r = run({"-X"});
        EXPECT_TRUE(refused_with(r, "PRNG seedfile " + seed_path() + " is not a regular file"));
        EXPECT_TRUE(harness::read_file(secret) == counting_pattern(SEED_SIZE, 40));
    }
}

TEST_F(HostileHome, AHomeThatThePathMapMovesKeepsItsSeedInOnePlace) {
    // Homes under /tmp/ and /etc/ that exist only where the map puts them;
    // nothing may appear at their own names.
    const std::string name = tree.base.substr(tree.base.rfind('/') + 1) + "-home";
    const std::string tmp = tree.base + "/tmp";
    struct Case {
        std::string home;
        std::string mapped;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Case cases[] = {
        {"/tmp/" + name, tmp + "/" + name, {{"TMP", tmp}}},
        {"/etc/" + name, tree.root + "/etc/" + name, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        ASSERT_FALSE(exists(c.home)) << "the test needs a name that is free";
        ASSERT_EQ(mkdir(tmp.c_str(), 0755) == 0 || errno == EEXIST, true);
        ASSERT_EQ(mkdir(c.mapped.c_str(), 0755), 0);
        harness::ProgramOptions options = tree.options({"-X", "-v"}, c.home);
        options.odd_home = true;  // the path map moves it into the tree
        options.env.insert(options.env.end(), c.env.begin(), c.env.end());
        const std::string mapped_seed = c.mapped + "/.zel/prng_seed";

        ProgramRun first = harness::run_seedwell(options);
        EXPECT_EQ(first.status, 0) << first.err;
        // The messages name the seed as the home gives it.
        EXPECT_THAT(first.err, HasSubstr("loading PRNG seed from file " + c.home +
                                         "/.zel/prng_seed\r\n"
                                         "Random seed file not found or invalid, ignoring.\r\n"));
        const std::string saved = harness::read_file(mapped_seed);
        EXPECT_EQ(saved.size(), SEED_SIZE);

        ProgramRun second = harness::run_seedwell(options);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_THAT(second.err, Not(HasSubstr("Random seed file not found")));
        EXPECT_THAT(second.err, Not(HasSubstr("WARNING")));
        EXPECT_EQ(harness::read_file(mapped_seed).size(), SEED_SIZE);
        EXPECT_FALSE(harness::read_file(mapped_seed) == saved) << "the seed was not replaced";
        EXPECT_EQ(files_in(c.mapped + "/.zel"), std::vector<std::string>{"prng_seed"});
        EXPECT_FALSE(exists(c.home));
    }
}

TEST_F(HostileHome, ASeedWithAnInodeNumberBeyond32BitsIsLoaded) {
    // An overlay whose lower layer is another file system gives that
    // layer's files inode numbers with high bits set (xino).
    Mounts mounts;
    const std::string lower = tree.base + "/lower";
    const std::string upper = tree.base + "/upper";
    const std::string work = tree.base + "/work";
    const std::string merged = tree.base + "/merged";
    for (const std::string& dir : {lower, upper, work, merged}) {
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    if (mount("tmpfs", lower.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounts.targets.push_back(lower);
    ASSERT_EQ(mkdir((lower + "/home").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((lower + "/home/.zel").c_str(), 0700), 0);
    write_private(lower + "/home/.zel/prng_seed", counting_pattern(SEED_SIZE, 5));
    const std::string options =
        "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work + ",xino=on";
    if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
    }
    mounts.targets.push_back(merged);
    const std::string home = merged + "/home";
    struct stat st;
    ASSERT_EQ(stat((home + "/.zel/prng_seed").c_str(), &st), 0);
    if (st.st_ino <= UINT_MAX) {
        GTEST_SKIP() << "the overlay gives 32-bit inode numbers here";
    }

    ProgramRun r = run({"-X", "-v"}, home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("loading PRNG seed from file " + home + "/.zel/prng_seed\r\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("WARNING")));
    EXPECT_THAT(r.err, Not(HasSubstr("Random seed file not found")));
    EXPECT_EQ(harness::read_file(home + "/.zel/prng_seed").size(), SEED_SIZE);
}

// The dynamic symbols that file imports, one name per line, versions cut.
std::vector<std::string> imports_of(const std::string& file) {
    std::vector<std::string> names;
    const std::string listing =
        harness::command_output(std::string(NM_PROGRAM) + " -D --undefined-only " + file);
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        std::string line = listing.substr(start, end - start);
        start = end == std::string::npos ? listing.size() : end + 1;
        std::size_t name = line.find_last_of(' ');
        if (name != std::string::npos) {
            names.push_back(line.substr(name + 1, line.find('@') - name - 1));
        }
    }
    return names;
}

TEST(LargeFiles, TheProgramsImportTheLargeFileCallsAnd64BitTime) {
    // The calls whose 32-bit forms fail with EOVERFLOW on a large inode
    // number, size or offset; none may be imported under its short name.
    const char* const short_forms[] = {
        "open",
        "openat",
        "creat",
        "stat",
        "fstat",
        "lstat",
        "fstatat",
        "__xstat",
        "__fxstat",
        "__lxstat",
        "__fxstatat",
        "fopen",
        "freopen",
        "fseeko",
        "ftello",
        "lseek",
        "pread",
        "pwrite",
        "truncate",
        "ftruncate",
        "readdir",
        "readdir_r",
        "mkstemp",
        "mkostemp",
        "statfs",
        "fstatfs",
        "getrlimit",
        "setrlimit",
        "mmap",
        "sendfile",
        "posix_fallocate",
        "posix_fadvise",
        "scandir",
        "glob",
        "nftw",
    };
    // The calls whose 32-bit time forms fail with EOVERFLOW once the clock
    // or a file time is past January 2038; none may be imported under its
    // short name (or, for the file calls, under its large-file name, which
    // keeps 32-bit time).
    const char* const time32_forms[] = {
        "gettimeofday",  "clock_gettime",   "clock_getres",    "clock_nanosleep",
        "time",          "nanosleep",       "stat64",          "fstat64",
        "lstat64",       "fstatat64",       "__xstat64",       "__fxstat64",
        "__lxstat64",    "__fxstatat64",    "ppoll",           "pselect",
        "select",        "fcntl",           "fcntl64",         "ioctl",
        "localtime",     "localtime_r",     "gmtime",          "gmtime_r",
        "mktime",        "timegm",          "ctime",           "ctime_r",
        "difftime",      "utimensat",       "futimens",        "utimes",
        "futimes",       "utime",           "setitimer",       "getitimer",
        "getrusage",     "wait3",           "wait4",           "sigtimedwait",
        "setsockopt",    "getsockopt",      "recvmmsg",        "timer_settime",
        "timer_gettime", "timerfd_settime", "timerfd_gettime", "pthread_cond_timedwait",
        "sem_timedwait",
    };
    for (const char* file : {SEEDWELL_PROGRAM, OS2EMU_LIBRARY, WARDLEX_LIBRARY}) {
        SCOPED_TRACE(file);
        const std::vector<std::string> imports = imports_of(file);
        ASSERT_FALSE(imports.empty());
        for (const char* name : short_forms) {
            EXPECT_THAT(imports, Not(::testing::Contains(name)));
        }
        for (const char* name : time32_forms) {
            EXPECT_THAT(imports, Not(::testing::Contains(name)));
        }
    }
    // And the large and 64-bit time forms are what the calls became.
    EXPECT_THAT(imports_of(SEEDWELL_PROGRAM), ::testing::Contains("openat64"));
    EXPECT_THAT(imports_of(SEEDWELL_PROGRAM), ::testing::Contains("__gettimeofday64"));
    EXPECT_THAT(imports_of(SEEDWELL_PROGRAM), ::testing::Contains("__fstat64_time64"));
    EXPECT_THAT(imports_of(OS2EMU_LIBRARY), ::testing::Contains("__stat64_time64"));
}

}  // namespace
