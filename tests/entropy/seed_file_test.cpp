// SPDX-License-Identifier: ISC
#include "entropy/seed_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The recording generator below replaces the generator's method table,
// an interface that OpenSSL 3 keeps only for compatibility.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "entropy/process_policy.h"
#include "entropy/system_calls.h"
#include "program.h"
#include "support/log.h"
#include "users.h"

namespace {

using harness::entries;
using ::testing::ContainsRegex;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StrEq;

constexpr std::size_t SEED_SIZE = entropy::SEED_FILE_SIZE;

// A generator that records what is stirred in and hands out a counting
// pattern, so the bytes of a seed file can be traced to their source.
struct Stir {
    std::string bytes;
    double credit;
};
std::vector<Stir> stirs;
bool refuse_bytes = false;
unsigned char next_byte = 0;

int recording_seed(const void*, int) { return 1; }
int recording_bytes(unsigned char* buffer, int n) {
    if (refuse_bytes) {
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        buffer[i] = next_byte++;
    }
    return 1;
}
int recording_add(const void* buffer, int n, double credit) {
    stirs.push_back(
        {std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(n)), credit});
    return 1;
}
int recording_status() { return 1; }
const RAND_METHOD recording_method = {recording_seed, recording_bytes, nullptr,
                                      recording_add,  recording_bytes, recording_status};

std::string counting_pattern(std::size_t n, unsigned char first = 0) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>(static_cast<unsigned char>(first + i));
    }
    return text;
}

struct stat stat_of(const std::string& path) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// A run of the provider's helper, as the door tells the seed file.
void as_providers_helper() {
    entropy::system_calls.started_by_provider = [] { return true; };
}

// The cases make files of user 0 and expect the messages that name the
// identity the run writes as to name uid 0.
bool runs_as_user_zero() { return geteuid() == 0; }
constexpr char needs_user_zero[] = "needs to run as user 0, whose files and messages it expects";

// Files given to user 65534 need that user, whom a user namespace of an
// ordinary user lacks.
constexpr char needs_nobody[] = "gives files to user 65534, whom this user namespace lacks";

class SeedFile : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!runs_as_user_zero()) {
            GTEST_SKIP() << needs_user_zero;
        }
        harness::unset_path_map_variables();
        if (const char* value = std::getenv("HOME")) {
            old_home = value;
        }
        base = harness::make_temp_dir();
        home = base + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        set_home(home);
        old_mask = umask(022);
        stirs.clear();
        refuse_bytes = false;
        next_byte = 0;
        RAND_set_rand_method(&recording_method);
        support::log_init(nullptr, support::DEBUG1, support::USER, 1);
    }
    void TearDown() override {
        if (!runs_as_user_zero()) {
            return;
        }
        support::log_init(nullptr, support::INFO, support::USER, 1);
        RAND_set_rand_method(nullptr);
        entropy::restore_system_calls();
        umask(old_mask);
        setenv("HOME", old_home.c_str(), 1);
        harness::remove_tree(base);
    }

    void set_home(const std::string& dir) {
        home = dir;
        setenv("HOME", dir.c_str(), 1);
    }
    std::string seed_dir() const { return home + "/.zel"; }
    std::string seed_path() const { return home + "/.zel/prng_seed"; }

    void write_seed(const std::string& bytes, mode_t mode = 0600) {
        harness::write_file(seed_path(), bytes);
        chmod(seed_dir().c_str(), 0700);
        ASSERT_EQ(chmod(seed_path().c_str(), mode), 0);
    }

    static int check(const std::string& path) {
        return entropy::check_seed_file(AT_FDCWD, path.c_str(), path.c_str());
    }

    template <typename F>
    std::string logged(F&& call) {
        ::testing::internal::CaptureStderr();
        call();
        return ::testing::internal::GetCapturedStderr();
    }

    std::string old_home;
    std::string base;
    std::string home;
    mode_t old_mask = 022;
};

TEST_F(SeedFile, CheckLooksOnlyAtTheBitsOf0177AndTheOwner) {
    if (!harness::user_exists(65534)) {
        GTEST_SKIP() << needs_nobody;
    }
    struct Case {
        mode_t mode;
        uid_t owner;
        int result;
    };
    const Case cases[] = {
        {0600, 0, 1},  {0400, 0, 1},  {0200, 0, 1}, {0000, 0, 1}, {04600, 0, 1},
        {02600, 0, 1}, {01600, 0, 1}, {0700, 0, 0}, {0610, 0, 0}, {0640, 0, 0},
        {0604, 0, 0},  {0602, 0, 0},  {0601, 0, 0}, {0644, 0, 0}, {0600, 65534, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " owned by " + std::to_string(c.owner));
        write_seed("seed", c.mode);
        ASSERT_EQ(chown(seed_path().c_str(), c.owner, static_cast<gid_t>(-1)), 0)
            << std::strerror(errno);
        ASSERT_EQ(chmod(seed_path().c_str(), c.mode), 0);
        int result = -1;
        std::string log = logged([&] { result = check(seed_path()); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log, c.result == 1 ? ""
                                     : "debug1: WARNING: PRNG seedfile " + seed_path() +
                                           " must be mode 0600, owned by uid 0\r\n");
    }
}

TEST_F(SeedFile, CheckOfAFileThatCannotBeStatted) {
    harness::write_file(seed_dir(), "a file where the directory belongs");
    std::string long_path = home + "/" + std::string(300, 'l');
    struct Case {
        std::string path;
        std::string log;
    };
    const Case cases[] = {
        {home + "/missing", ""},
        {seed_path(), "debug1: WARNING: Couldn't stat random seed file \"" + seed_path() +
                          "\": Not a directory\r\n"},
        {long_path, "debug1: WARNING: Couldn't stat random seed file \"" +
                        long_path.substr(0, 100) + "\": File name too long\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int result = -1;
        std::string log = logged([&] { result = check(c.path); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(log, c.log);
    }
}

TEST_F(SeedFile, CheckOfAnotherFileTypeEndsTheRun) {
    ASSERT_EQ(mkdir(seed_dir().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(seed_path().c_str(), 0700), 0);
    const std::string fifo = seed_dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A link is judged as itself, even one to a seed that would pass.
    const std::string good = seed_dir() + "/good";
    harness::write_file(good, counting_pattern(SEED_SIZE));
    ASSERT_EQ(chmod(good.c_str(), 0600), 0);
    const std::string link = seed_dir() + "/link";
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    for (const std::string& path : {seed_path(), fifo, link}) {
        SCOPED_TRACE(path);
        const std::string refused = "PRNG seedfile " + path + " is not a regular file\r\n";
        EXPECT_EXIT(static_cast<void>(check(path)), ExitedWithCode(255), StrEq(refused));
        // The provider's helper says it at the default level and goes on.
        as_providers_helper();
        int result = 0;
        EXPECT_EQ(logged([&] { result = check(path); }), refused);
        EXPECT_EQ(result, -1);
        entropy::restore_system_calls();
    }
}

TEST_F(SeedFile, LoadStirsTheFirstKilobyteWithNoCredit) {
    const std::string loading = "debug1: loading PRNG seed from file " + seed_path() + "\r\n";
    const std::string short_read =
        "invalid or short read from PRNG seedfile " + seed_path() + " - ignoring\r\n";
    const std::string ignored = "Random seed file not found or invalid, ignoring.\r\n";
    const std::string warning =
        "debug1: WARNING: PRNG seedfile " + seed_path() + " must be mode 0600, owned by uid 0\r\n";
    struct Case {
        const char* name;
        bool present;
        std::size_t size;
        mode_t mode;
        std::string log;
        bool stirred;
        std::string stir;  // the bytes stirred in, when stirred
    };
    const Case cases[] = {
        {"no file", false, 0, 0600, loading + ignored, false, ""},
        {"exact", true, 1024, 0600, loading, true, counting_pattern(SEED_SIZE, 7)},
        {"longer", true, 2000, 0600, loading, true, counting_pattern(SEED_SIZE, 7)},
        {"short", true, 1000, 0600, loading + short_read, true, std::string(SEED_SIZE, '\0')},
        {"empty", true, 0, 0600, loading + short_read, true, std::string(SEED_SIZE, '\0')},
        {"readable by others", true, 1024, 0644, loading + warning + ignored, false, ""},
        {"read-only", true, 1024, 0400, loading, true, counting_pattern(SEED_SIZE, 7)},
        // Root opens a file of mode 0000 all the same.
        {"mode 0000", true, 1024, 0000, loading, true, counting_pattern(SEED_SIZE, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(seed_path().c_str());
        if (c.present) {
            write_seed(counting_pattern(c.size, 7), c.mode);
        }
        stirs.clear();
        EXPECT_EQ(logged([] { entropy::load_seed_file(); }), c.log);
        if (c.stirred) {
            ASSERT_EQ(stirs.size(), 1u);
            EXPECT_EQ(stirs[0].bytes, c.stir);
            EXPECT_EQ(stirs[0].credit, 0.0);
        } else {
            EXPECT_TRUE(stirs.empty());
        }
    }
}

// Runs call on a thread whose stack is stack, so that the test can search
// what the call left there once the thread has ended.
void run_on_stack(std::vector<unsigned char>& stack, void (*call)()) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstack(&attr, stack.data(), stack.size()), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      reinterpret_cast<void (*)()>(arg)();
                      return nullptr;
                  },
                  reinterpret_cast<void*>(call)),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
#if defined(__SANITIZE_ADDRESS__)
    // Frames the thread left behind may still carry their poison marks.
    __asan_unpoison_memory_region(stack.data(), stack.size());
#endif
}

TEST_F(SeedFile, TheLoadedSeedReachesTheGeneratorAndLeavesNoCopyOnTheStack) {
    // Bytes that occur nowhere else: no 32 of them in a row may be left.
    std::string seed(SEED_SIZE, '\0');
    std::uint32_t state = 0x9e3779b9u;
    for (char& byte : seed) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    write_seed(seed);
    std::vector<unsigned char> stack(1 << 20, 0);
    run_on_stack(stack, [] { entropy::load_seed_file(); });
    ASSERT_EQ(stirs.size(), 1u);
    ASSERT_EQ(stirs[0].bytes, seed) << "the generator never saw the seed";
    constexpr std::size_t WINDOW = 32;
    for (std::size_t at = 0; at + WINDOW <= seed.size(); at += WINDOW) {
        const auto* piece = reinterpret_cast<const unsigned char*>(seed.data()) + at;
        EXPECT_EQ(std::search(stack.begin(), stack.end(), piece, piece + WINDOW), stack.end())
            << "bytes " << at << " to " << at + WINDOW << " of the seed are left on the stack";
    }
}

TEST_F(SeedFile, LoadOfAFileThatPassesTheCheckButCannotBeOpenedEndsTheRun) {
    if (!harness::user_exists(65534)) {
        GTEST_SKIP() << needs_nobody;
    }
    write_seed(counting_pattern(SEED_SIZE), 0000);
    for (const std::string& dir : {base, home, seed_dir()}) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    // The directory and the file are nobody's own, as they must be for the
    // identity that writes them: the file of mode 0000 passes the check,
    // which looks only at the bits of 0177, and the open is refused.
    ASSERT_EQ(chown(seed_dir().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(seed_path().c_str(), 65534, 65534), 0);
    EXPECT_EXIT(
        {
            if (setuid(65534) != 0) {
                std::_Exit(3);
            }
            entropy::load_seed_file();
        },
        ExitedWithCode(255),
        StrEq("debug1: loading PRNG seed from file " + seed_path() + "\r\n" +
              "could not open PRNG seedfile " + seed_path() + " (Permission denied)\r\n"));
    // The provider's helper loads nothing and goes on.
    EXPECT_EXIT(
        {
            if (setuid(65534) != 0) {
                std::_Exit(3);
            }
            as_providers_helper();
            entropy::load_seed_file();
            std::_Exit(stirs.empty() ? 0 : 5);
        },
        ExitedWithCode(0),
        StrEq("debug1: loading PRNG seed from file " + seed_path() + "\r\n" +
              "could not open PRNG seedfile " + seed_path() + " (Permission denied)\r\n" +
              "Random seed file not found or invalid, ignoring.\r\n"));
}

TEST_F(SeedFile, NoPasswordEntryEndsTheRunOrLeavesTheHelperWithoutTheSeed) {
    const std::string no_entry =
        "Couldn't get password entry for current user (0): No such file or directory\r\n";
    entropy::fail_system_call(entropy::CALL_GETPWUID, 1, ENOENT);
    EXPECT_EXIT(entropy::load_seed_file(), ExitedWithCode(255), StrEq(no_entry));
    entropy::fail_system_call(entropy::CALL_GETPWUID, 1, ENOENT);
    EXPECT_EXIT(entropy::save_seed_file(), ExitedWithCode(255), StrEq(no_entry));

    as_providers_helper();
    stirs.clear();
    entropy::fail_system_call(entropy::CALL_GETPWUID, 1, ENOENT);
    EXPECT_EQ(logged([] { entropy::load_seed_file(); }),
              no_entry + "Random seed file not found or invalid, ignoring.\r\n");
    EXPECT_TRUE(stirs.empty());
    entropy::fail_system_call(entropy::CALL_GETPWUID, 1, ENOENT);
    EXPECT_EQ(logged([] { entropy::save_seed_file(); }), no_entry);
    EXPECT_EQ(entries(home), std::vector<std::string>{});
}

TEST_F(SeedFile, SaveWritesTheGeneratorBytesPrivatelyThroughATemporaryFile) {
    std::vector<std::string> order;
    static std::vector<std::string>* calls;
    calls = &order;
    entropy::system_calls.fsync = [](int fd) {
        calls->push_back("fsync");
        return ::fsync(fd);
    };
    entropy::system_calls.renameat = [](int from_dir, const char* from, int to_dir,
                                        const char* to) {
        calls->push_back("rename");
        return ::renameat(from_dir, from, to_dir, to);
    };
    std::string log = logged([] { entropy::save_seed_file(); });
    // The file reaches the disk before the rename, the rename with the
    // directory after it.
    EXPECT_EQ(order, (std::vector<std::string>{"fsync", "rename", "fsync"}));
    EXPECT_EQ(harness::read_file(seed_path()), counting_pattern(SEED_SIZE));
    EXPECT_EQ(stat_of(seed_dir()).st_mode & 07777, 0700u);
    struct stat st = stat_of(seed_path());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(entries(seed_dir()), std::vector<std::string>{"prng_seed"});
    EXPECT_EQ(umask(022), 022u) << "the creation mask was not restored";
    EXPECT_THAT(log,
                ContainsRegex("^debug1: writing PRNG seed to file " + seed_path() +
                              "\\.[A-Za-z0-9]{10}\r\ndebug1: moving temporary PRNG seed to file " +
                              seed_path() + "\r\n$"));
}

TEST_F(SeedFile, SaveReplacesAFileThatFailedTheCheck) {
    write_seed("old", 0644);
    ASSERT_EQ(chmod(seed_dir().c_str(), 0755), 0);
    std::string log = logged([] { entropy::save_seed_file(); });
    EXPECT_THAT(log, HasSubstr("debug1: WARNING: PRNG seedfile " + seed_path() +
                               " must be mode 0600, owned by uid 0\r\n"));
    EXPECT_EQ(harness::read_file(seed_path()), counting_pattern(SEED_SIZE));
    EXPECT_EQ(stat_of(seed_path()).st_mode & 07777, 0600u);
    // An existing directory is used as it is.
    EXPECT_EQ(stat_of(seed_dir()).st_mode & 07777, 0755u);
}

TEST_F(SeedFile, HomeDirectoryLengthDecidesWhetherTheTemporaryNameFits) {
    // The seed path is the home plus 15 characters and the temporary name
    // needs 11 more within 259: a home of 233 characters is the longest.
    std::string prefix = base + "/";
    std::string fits = prefix + std::string(233 - prefix.size(), 'h');
    std::string too_long = prefix + std::string(234 - prefix.size(), 'g');
    ASSERT_EQ(mkdir(fits.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(too_long.c_str(), 0755), 0);

    set_home(fits);
    logged([] { entropy::save_seed_file(); });
    EXPECT_EQ(harness::read_file(seed_path()).size(), SEED_SIZE);

    set_home(too_long);
    EXPECT_EXIT(entropy::save_seed_file(), ExitedWithCode(255),
                StrEq("PRNG seed filename too long\r\n"));
    EXPECT_EQ(entries(seed_dir()), std::vector<std::string>{});
    // The provider's helper keeps no seed and goes on.
    as_providers_helper();
    EXPECT_EQ(logged([] { entropy::save_seed_file(); }),
              "PRNG seed filename too long\r\nPRNG seedfile " + seed_path().substr(0, 100) +
                  " was not replaced\r\n");
    EXPECT_EQ(entries(too_long), std::vector<std::string>{});
}

TEST_F(SeedFile, AHomeEndingInASlashIsNotNormalised) {
    set_home(home + "/");
    std::string log = logged([] { entropy::load_seed_file(); });
    EXPECT_THAT(log,
                HasSubstr("loading PRNG seed from file " + base + "/home//.zel/prng_seed\r\n"));
}

TEST_F(SeedFile, ATemporaryFileThatCannotBeMadeLeavesEverythingAsItWas) {
    if (!harness::user_exists(65534)) {
        GTEST_SKIP() << needs_nobody;
    }
    // A directory that its owner may search but not write in: as user 65534,
    // who owns it, the temporary file is refused.
    ASSERT_EQ(mkdir(seed_dir().c_str(), 0500), 0);
    ASSERT_EQ(chown(seed_dir().c_str(), 65534, 65534), 0);
    for (const std::string& dir : {base, home}) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                std::_Exit(3);
            }
            entropy::save_seed_file();
            // The creation mask is the caller's again.
            std::_Exit(umask(022) == 022 ? 0 : 4);
        },
        ExitedWithCode(0),
        StrEq("debug1: WARNING: couldn't make temporary PRNG seedfile " + seed_path() +
              ".XXXXXXXXXX (Permission denied)\r\nPRNG seedfile " + seed_path() +
              " was not replaced (Permission denied)\r\n"));
    EXPECT_EQ(entries(seed_dir()), std::vector<std::string>{});
}

TEST_F(SeedFile, ASeedDirectoryThatCannotBeUsedIsReportedAndLeftAlone) {
    if (!harness::user_exists(65534)) {
        GTEST_SKIP() << needs_nobody;
    }
    // Each place holds a seed that would pass its own check, so only the
    // directory's check keeps it from being loaded or replaced.
    const std::string elsewhere = base + "/elsewhere";
    auto seed_in = [&](const std::string& dir, mode_t mode) {
        ASSERT_EQ(mkdir(dir.c_str(), mode), 0);
        ASSERT_EQ(chmod(dir.c_str(), mode), 0);
        harness::write_file(dir + "/prng_seed", counting_pattern(SEED_SIZE, 9));
        ASSERT_EQ(chmod((dir + "/prng_seed").c_str(), 0600), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;
        std::string place;  // the directory whose contents must stay
    };
    const Case cases[] = {
        {"a link to a directory",
         [&] {
             seed_in(elsewhere, 0700);
             ASSERT_EQ(symlink(elsewhere.c_str(), seed_dir().c_str()), 0);
         },
         "it is a symbolic link", elsewhere},
        {"a dangling link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), seed_dir().c_str()), 0); },
         "it is a symbolic link", ""},
        {"a file", [&] { harness::write_file(seed_dir(), "not a directory"); }, "Not a directory",
         ""},
        {"another owner's",
         [&] {
             seed_in(seed_dir(), 0700);
             ASSERT_EQ(chown(seed_dir().c_str(), 65534, 65534), 0);
         },
         "it is owned by uid 65534, not uid 0", seed_dir()},
        {"writable by its group", [&] { seed_in(seed_dir(), 0770); },
         "its mode 0770 lets others write in it", seed_dir()},
        {"writable by anyone, sticky", [&] { seed_in(seed_dir(), 01777); },
         "its mode 1777 lets others write in it", seed_dir()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::remove_tree(seed_dir());
        harness::remove_tree(elsewhere);
        c.make();
        const std::vector<std::string> before = entries(c.place);
        const std::string refused =
            "PRNG seed directory " + seed_dir() + " cannot be used: " + c.reason + "\r\n";
        stirs.clear();
        EXPECT_EQ(logged([] { entropy::load_seed_file(); }),
                  "debug1: loading PRNG seed from file " + seed_path() + "\r\n" + refused +
                      "Random seed file not found or invalid, ignoring.\r\n");
        EXPECT_TRUE(stirs.empty());
        EXPECT_EQ(logged([] { entropy::save_seed_file(); }),
                  refused + "PRNG seedfile " + seed_path() + " was not replaced\r\n");
        if (!c.place.empty()) {
            EXPECT_EQ(entries(c.place), before);
            EXPECT_EQ(harness::read_file(c.place + "/prng_seed"), counting_pattern(SEED_SIZE, 9));
        }
        EXPECT_EQ(umask(022), 022u) << "the creation mask was not restored";
    }
}

TEST_F(SeedFile, TheDirectoryIsMadePrivateWhateverTheCreationMask) {
    for (mode_t mask : {0177, 0777, 0000}) {
        SCOPED_TRACE(mask);
        harness::remove_tree(seed_dir());
        umask(mask);
        logged([] { entropy::save_seed_file(); });
        EXPECT_EQ(umask(022), mask) << "the creation mask was not restored";
        EXPECT_EQ(stat_of(seed_dir()).st_mode & 07777, 0700u);
        EXPECT_EQ(stat_of(seed_path()).st_mode & 07777, 0600u);
        EXPECT_EQ(harness::read_file(seed_path()).size(), SEED_SIZE);
    }
}

TEST_F(SeedFile, WhatTakesTheSeedsPlaceAfterTheCheckIsJudgedAndNeverWaitedOn) {
    const std::string elsewhere = base + "/elsewhere";
    harness::write_file(elsewhere, counting_pattern(SEED_SIZE));
    ASSERT_EQ(chmod(elsewhere.c_str(), 0600), 0);
    const std::string not_regular = "PRNG seedfile " + seed_path() + " is not a regular file\r\n";
    // What the open finds, made in the place of the seed that passed the
    // check just before; the open then goes on as the real one.
    static void (*swap)(int dir, const char* name);
    entropy::system_calls.openat = [](int dir, const char* name, int flags, mode_t mode) {
        unlinkat(dir, name, 0);
        swap(dir, name);
        return ::openat(dir, name, flags, mode);
    };
    struct Case {
        const char* name;
        void (*swap)(int dir, const char* name);
        std::string log;  // after the loading line, in a child that must end by itself
    };
    const Case cases[] = {
        {"a FIFO", [](int dir, const char* name) { mkfifoat(dir, name, 0600); }, not_regular},
        {"a link to a good seed",
         [](int dir, const char* name) {
             symlinkat((std::string(std::getenv("HOME")) + "/../elsewhere").c_str(), dir, name);
         },
         not_regular},
        {"a file readable by others",
         [](int dir, const char* name) {
             int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
             fchmod(fd, 0644);
             close(fd);
         },
         "debug1: WARNING: PRNG seedfile " + seed_path() +
             " must be mode 0600, owned by uid 0\r\n"
             "Random seed file not found or invalid, ignoring.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(seed_path().c_str());
        write_seed(counting_pattern(SEED_SIZE, 3));
        swap = c.swap;
        EXPECT_EXIT(
            {
                // A run that waits on what it opened is ended by the alarm.
                alarm(10);
                entropy::load_seed_file();
                std::_Exit(stirs.empty() ? 0 : 5);
            },
            ExitedWithCode(c.log == not_regular ? 255 : 0),
            StrEq("debug1: loading PRNG seed from file " + seed_path() + "\r\n" + c.log));
    }
}

TEST_F(SeedFile, AHomeThatThePathMapMovesLoadsTheSeedThatTheSaveLeft) {
    // Homes under /tmp/ and /etc/ that exist only where the map puts them.
    const std::string name = base.substr(base.rfind('/') + 1) + "-home";
    struct Case {
        const char* variable;
        std::string value;
        std::string home;
        std::string mapped;
    };
    const Case cases[] = {
        {"TMP", base + "/tmp", "/tmp/" + name, base + "/tmp/" + name},
        {"UNIXROOT", base + "/root", "/etc/" + name, base + "/root/etc/" + name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        harness::unset_path_map_variables();
        setenv(c.variable, c.value.c_str(), 1);
        set_home(c.home);
        ASSERT_NE(access(c.home.c_str(), F_OK), 0) << "the test needs a name that is free";
        const std::string planted = counting_pattern(SEED_SIZE, 77);
        harness::write_file(c.mapped + "/.zel/prng_seed", planted);
        ASSERT_EQ(chmod((c.mapped + "/.zel").c_str(), 0700), 0);
        ASSERT_EQ(chmod((c.mapped + "/.zel/prng_seed").c_str(), 0600), 0);

        // The load reads the seed where the map puts it, the save replaces
        // that one, and the next load reads what the save left.
        stirs.clear();
        next_byte = 0;
        logged([] {
            entropy::load_seed_file();
            entropy::save_seed_file();
            entropy::load_seed_file();
        });
        ASSERT_EQ(stirs.size(), 2u);
        EXPECT_EQ(stirs[0].bytes, planted);
        EXPECT_EQ(stirs[1].bytes, counting_pattern(SEED_SIZE));
        EXPECT_EQ(entries(c.mapped + "/.zel"), std::vector<std::string>{"prng_seed"});
        EXPECT_NE(access(c.home.c_str(), F_OK), 0);
    }
    harness::unset_path_map_variables();
}

TEST_F(SeedFile, AGeneratorThatRefusesTheBytesEndsTheRun) {
    refuse_bytes = true;
    EXPECT_EXIT(entropy::save_seed_file(), ExitedWithCode(255),
                StrEq("PRNG seed extraction failed\r\n"));
    EXPECT_EQ(entries(seed_dir()), std::vector<std::string>{});
}

TEST_F(SeedFile, ADirectoryThatCannotBeMadeEndsTheRun) {
    set_home(base + "/no-such-home");
    EXPECT_EXIT(entropy::save_seed_file(), ExitedWithCode(255),
                StrEq("mkdir " + base + "/no-such-home/.zel: No such file or directory\r\n"));
    set_home(base + "/home");
    entropy::fail_system_call(entropy::CALL_MKDIR_MAPPED, 1, EACCES);
    EXPECT_EXIT(entropy::save_seed_file(), ExitedWithCode(255),
                StrEq("mkdir " + seed_dir() + ": Permission denied\r\n"));
}

// Each failure after the temporary file exists must leave the old seed file
// untouched and no temporary file behind.
class SeedFileSaveFailure : public SeedFile {
  protected:
    void SetUp() override {
        SeedFile::SetUp();
        if (!IsSkipped()) {
            write_seed(old_seed);
        }
    }
    void expect_old_seed_alone() {
        EXPECT_EQ(harness::read_file(seed_path()), old_seed);
        EXPECT_EQ(entries(seed_dir()), std::vector<std::string>{"prng_seed"});
    }
    const std::string old_seed = counting_pattern(SEED_SIZE, 100);
};

// Files may grow to limit bytes; a write beyond fails with EFBIG instead of
// raising the signal.
void limit_file_size(rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit file_size;
    file_size.rlim_cur = limit;
    file_size.rlim_max = limit;
    setrlimit(RLIMIT_FSIZE, &file_size);
}

// Each fault of the save ends a run of its own with its message; in a run
// of the provider's helper the message comes at the default level, then
// the word that the seed was not replaced, and the run goes on. Either way
// the old seed stays whole, alone and the creation mask the caller's.
TEST_F(SeedFileSaveFailure, EndsARunOfItsOwnAndIsASeedNotKeptForTheProvidersHelper) {
    struct Case {
        const char* name;
        void (*make)();       // in the run's process, before the save
        std::string message;  // a pattern: a temporary name is random
    };
    const std::string seed = harness::regex_literal(seed_path());
    const Case cases[] = {
        {"a short write", [] { limit_file_size(512); },
         "problem writing PRNG seedfile " + seed + " \\(File too large\\)"},
        {"a failed flush to disk", [] { entropy::fail_system_call(entropy::CALL_FSYNC, 1, EIO); },
         "problem writing PRNG seedfile " + seed + " \\(Input/output error\\)"},
        {"a failed rename", [] { entropy::fail_system_call(entropy::CALL_RENAMEAT, 1, EXDEV); },
         "problem renaming PRNG seedfile from " + seed + "\\.[A-Za-z0-9]{10} to " + seed +
             " \\(Invalid cross-device link\\)"},
        {"a directory that cannot be made",
         [] { entropy::fail_system_call(entropy::CALL_MKDIR_MAPPED, 1, EACCES); },
         "mkdir " + harness::regex_literal(seed_dir()) + ": Permission denied"},
    };
    for (const Case& c : cases) {
        for (bool helper : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (helper ? ", the provider's helper" : ""));
            const std::string said = "^" + c.message + "\r\n";
            EXPECT_EXIT(
                {
                    support::log_init(nullptr, support::INFO, support::USER, 1);
                    if (helper) {
                        as_providers_helper();
                    }
                    c.make();
                    entropy::save_seed_file();
                    std::_Exit(umask(022) == 022 ? 0 : 4);
                },
                ExitedWithCode(helper ? 0 : 255),
                ContainsRegex(helper ? said + "PRNG seedfile " + seed + " was not replaced\r\n$"
                                     : said + "$"));
            expect_old_seed_alone();
        }
    }
}

TEST_F(SeedFileSaveFailure, AnEndingSignalDuringTheSaveLeavesOneWholeSeed) {
    // The signal comes while the temporary file is being flushed: the run
    // ends by it with the new seed in place and no temporary file left.
    entropy::system_calls.fsync = [](int fd) {
        raise(SIGTERM);
        return ::fsync(fd);
    };
    EXPECT_EXIT(
        {
            entropy::prepare_process_signals();
            entropy::save_seed_file();
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(harness::read_file(seed_path()) == counting_pattern(SEED_SIZE))
        << "the new seed is not in place";
    EXPECT_EQ(entries(seed_dir()), std::vector<std::string>{"prng_seed"});
}

TEST_F(SeedFileSaveFailure, AFailedFlushOfTheDirectoryKeepsTheNewSeed) {
    // The second flush is the directory's, after the rename.
    entropy::fail_system_call(entropy::CALL_FSYNC, 2, EIO);
    std::string log = logged([] { entropy::save_seed_file(); });
    EXPECT_THAT(log, HasSubstr("debug1: WARNING: couldn't flush PRNG seed directory " + seed_dir() +
                               " (Input/output error)\r\n"));
    EXPECT_EQ(harness::read_file(seed_path()), counting_pattern(SEED_SIZE));
    EXPECT_EQ(entries(seed_dir()), std::vector<std::string>{"prng_seed"});
}

TEST_F(SeedFile, ADirectorySwappedAfterItsCheckIsNotFollowed) {
    // Just before the rename the checked directory moves away and a link to
    // a directory of someone's choice takes its name; the new seed still
    // lands in the directory that was checked.
    ASSERT_EQ(mkdir(seed_dir().c_str(), 0700), 0);
    static std::string checked;
    static std::string chosen;
    checked = base + "/checked";
    chosen = base + "/chosen";
    ASSERT_EQ(mkdir(chosen.c_str(), 0700), 0);
    static std::string link;
    link = seed_dir();
    entropy::system_calls.renameat = [](int from_dir, const char* from, int to_dir,
                                        const char* to) {
        if (::rename(link.c_str(), checked.c_str()) != 0 ||
            symlink(chosen.c_str(), link.c_str()) != 0) {
            return -1;
        }
        return ::renameat(from_dir, from, to_dir, to);
    };
    logged([] { entropy::save_seed_file(); });
    EXPECT_EQ(harness::read_file(checked + "/prng_seed"), counting_pattern(SEED_SIZE));
    EXPECT_EQ(entries(checked), std::vector<std::string>{"prng_seed"});
    EXPECT_EQ(entries(chosen), std::vector<std::string>{});
}

// Whole runs of seedwell with a home directory of their own.
class SeedFileRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!runs_as_user_zero()) {
            GTEST_SKIP() << needs_user_zero;
        }
    }
    harness::ProgramRun run(std::vector<std::string> args = {}) {
        return harness::run_seedwell(tree.options(std::move(args), home()));
    }
    std::string home() const { return home_override.empty() ? tree.home : home_override; }
    std::string seed_path() const { return home() + "/.zel/prng_seed"; }
    void expect_fresh_seed() {
        struct stat st = stat_of(seed_path());
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_size, static_cast<off_t>(SEED_SIZE));
        EXPECT_EQ(entries(tree.home + "/.zel"), std::vector<std::string>{"prng_seed"});
    }

    harness::TestTree tree;
    std::string home_override;
};

TEST_F(SeedFileRun, TheFirstRunCreatesTheSeedAndTheNextOneLoadsIt) {
    const std::string loading = "debug1: loading PRNG seed from file " + seed_path() + "\r\n";
    harness::ProgramRun first = run({"-v"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_THAT(first.err,
                HasSubstr(loading + "Random seed file not found or invalid, ignoring.\r\n"));
    EXPECT_THAT(first.err, Not(HasSubstr("WARNING")));
    EXPECT_EQ(stat_of(tree.home + "/.zel").st_mode & 07777, 0700u);
    expect_fresh_seed();
    std::string first_seed = harness::read_file(seed_path());

    harness::ProgramRun second = run({"-v"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.err, HasSubstr(loading));
    EXPECT_THAT(second.err, Not(HasSubstr("Random seed file not found")));
    EXPECT_THAT(second.err, Not(HasSubstr("WARNING")));
    expect_fresh_seed();
    EXPECT_NE(harness::read_file(seed_path()), first_seed);

    // At the default level the seed file says nothing.
    harness::ProgramRun quiet = run();
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(SeedFileRun, ExistingSeedFilesAreJudgedThenReplaced) {
    const std::string short_read =
        "invalid or short read from PRNG seedfile " + seed_path() + " - ignoring\r\n";
    const std::string warning =
        "debug1: WARNING: PRNG seedfile " + seed_path() + " must be mode 0600, owned by uid 0\r\n";
    const std::string ignored = "Random seed file not found or invalid, ignoring.\r\n";
    struct Case {
        const char* name;
        std::size_t size;
        mode_t mode;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"1000 bytes", 1000, 0600, {short_read}, {warning, ignored}},
        {"2000 bytes", 2000, 0600, {}, {short_read, warning, ignored}},
        {"mode 0644", 1024, 0644, {warning + ignored, warning + "debug1: writing"}, {short_read}},
        {"mode 0400", 1024, 0400, {}, {short_read, warning, ignored}},
        // Root reads a file of mode 0000, so it is loaded like any other.
        {"mode 0000", 1024, 0000, {}, {short_read, warning, ignored}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::write_file(seed_path(), counting_pattern(c.size));
        ASSERT_EQ(chmod((tree.home + "/.zel").c_str(), 0700), 0);
        ASSERT_EQ(chmod(seed_path().c_str(), c.mode), 0);
        harness::ProgramRun r = run({"-v"});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& text : c.present) {
            EXPECT_THAT(r.err, HasSubstr(text));
        }
        for (const std::string& text : c.absent) {
            EXPECT_THAT(r.err, Not(HasSubstr(text)));
        }
        expect_fresh_seed();
        EXPECT_NE(harness::read_file(seed_path()), counting_pattern(SEED_SIZE));
    }
}

TEST_F(SeedFileRun, ADirectoryAtTheSeedPathEndsTheRunBeforeAnyOutput) {
    ASSERT_EQ(mkdir((tree.home + "/.zel").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(seed_path().c_str(), 0700), 0);
    harness::ProgramRun r = run();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "PRNG seedfile " + seed_path() + " is not a regular file\r\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(SeedFileRun, TheLongestHomeDirectoryIs233Characters) {
    std::string prefix = tree.base + "/";
    home_override = prefix + std::string(233 - prefix.size(), 'h');
    ASSERT_EQ(mkdir(home_override.c_str(), 0755), 0);
    harness::ProgramRun fits = run();
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(stat_of(seed_path()).st_size, static_cast<off_t>(SEED_SIZE));

    home_override = prefix + std::string(234 - prefix.size(), 'g');
    ASSERT_EQ(mkdir(home_override.c_str(), 0755), 0);
    harness::ProgramRun too_long = run();
    EXPECT_EQ(too_long.status, 255);
    EXPECT_EQ(too_long.err, "PRNG seed filename too long\r\n");
    EXPECT_EQ(too_long.out, "");
    struct stat st;
    EXPECT_NE(stat(seed_path().c_str(), &st), 0);
}

// What killed runs left in the seed directory: only the temporary seeds of
// the save's own name form, regular, the writer's and not written for a
// minute are removed, each said at -vv; nothing else is touched.
TEST_F(SeedFileRun, StaleTemporarySeedsAreRemovedAndNothingElse) {
    if (!harness::user_exists(65534)) {
        GTEST_SKIP() << needs_nobody;
    }
    harness::ProgramRun first = run();
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string dir = tree.home + "/.zel";
    struct Entry {
        const char* name;
        mode_t type;  // S_IFREG, S_IFDIR, S_IFLNK or S_IFIFO
        int age;      // seconds since it was written
        uid_t owner;
        bool removed;
    };
    const Entry table[] = {
        {"prng_seed.Stale12345", S_IFREG, 120, 0, true},
        {"prng_seed.a0Z9b8Y7c6", S_IFREG, 3600, 0, true},
        {"prng_seed.Young12345", S_IFREG, 30, 0, false},
        {"prng_seed.Other12345", S_IFREG, 120, 65534, false},
        {"prng_seed.Link123456", S_IFLNK, 120, 0, false},
        {"prng_seed.Dir1234567", S_IFDIR, 120, 0, false},
        {"prng_seed.Fifo123456", S_IFIFO, 120, 0, false},
        {"prng_seed.Short1234", S_IFREG, 120, 0, false},
        {"prng_seed.Longer123456", S_IFREG, 120, 0, false},
        {"prng_seeD.Upper12345", S_IFREG, 120, 0, false},
        {"prng_seed-Dash123456", S_IFREG, 120, 0, false},
        {"prng_seed.Dot.123456", S_IFREG, 120, 0, false},
        {"prng_seed.LastIsOut!", S_IFREG, 120, 0, false},
        {"prng_seed.Stale12345.bak", S_IFREG, 120, 0, false},
        {"xrng_seed.Other12345", S_IFREG, 120, 0, false},
    };
    std::vector<std::string> kept = {"prng_seed"};
    std::vector<std::string> said;
    for (const Entry& e : table) {
        const std::string path = dir + "/" + e.name;
        int made = -1;
        if (e.type == S_IFREG) {
            harness::write_file(path, counting_pattern(SEED_SIZE));
            made = chmod(path.c_str(), 0600);
        } else if (e.type == S_IFDIR) {
            made = mkdir(path.c_str(), 0700);
        } else if (e.type == S_IFLNK) {
            made = symlink("prng_seed", path.c_str());
        } else {
            made = mkfifo(path.c_str(), 0600);
        }
        ASSERT_EQ(made, 0) << e.name;
        ASSERT_EQ(lchown(path.c_str(), e.owner, e.owner), 0) << e.name;
        const struct timespec written[2] = {{time(nullptr) - e.age, 0}, {time(nullptr) - e.age, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), written, AT_SYMLINK_NOFOLLOW), 0) << e.name;
        if (e.removed) {
            said.push_back("debug2: removed stale temporary PRNG seedfile " + path + "\r\n");
        } else {
            kept.push_back(e.name);
        }
    }
    std::sort(kept.begin(), kept.end());

    harness::ProgramRun second = run({"-vv"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(entries(dir), kept);
    for (const std::string& line : said) {
        EXPECT_THAT(second.err, HasSubstr(line));
    }
    EXPECT_THAT(second.err, Not(HasSubstr("couldn't remove")));
}

TEST_F(SeedFileRun, AMissingHomeDirectoryEndsTheRunAtTheSave) {
    home_override = tree.base + "/no-such-home";
    harness::ProgramRun r = run();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "mkdir " + home_override + "/.zel: No such file or directory\r\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
