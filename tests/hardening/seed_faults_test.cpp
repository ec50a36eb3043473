// SPDX-License-Identifier: ISC
// Faults under the seed file, produced for real around a whole run of
// seedwell: a file-size limit, a full disk, a rename onto a mount point, a
// directory that cannot be made, a read-only disk, and kill -9 at random
// moments. After every one the seed path holds a complete 1024-byte seed of
// mode 0600, the old one or a new one, and only killed runs leave
// temporary files behind.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

constexpr std::size_t SEED_SIZE = 1024;

// A file system mounted for one test and unmounted again, before the tree
// that holds its mount point is removed.
struct Mount {
    std::string target;
    ~Mount() {
        if (!target.empty()) {
            umount2(target.c_str(), MNT_DETACH);
        }
    }
};

// Mounts a tmpfs of size bytes at dir (created); "" on success, else why not.
std::string mount_tmpfs(Mount& mount, const std::string& dir, std::size_t size) {
    mkdir(dir.c_str(), 0755);
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    mount.target = dir;
    return "";
}

class SeedFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without the driver the user database names user 0, and only a
        // seed owned by user 0 is loaded.
        if (geteuid() != 0) {
            GTEST_SKIP()
                << "needs to run as user 0, whom the user database names without the driver";
        }
    }

    // A clean first run, which leaves the seed that the faults must keep.
    void make_old_seed(const std::string& home) {
        ProgramRun first = harness::run_seedwell(tree.options({"-X"}, home));
        ASSERT_TRUE(ended_cleanly(first));
        ASSERT_EQ(first.status, 0) << first.err;
        old_seed = harness::read_file(home + "/.zel/prng_seed");
        ASSERT_EQ(old_seed.size(), SEED_SIZE);
    }

    void expect_old_seed_alone(const std::string& home) {
        const std::string path = home + "/.zel/prng_seed";
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(harness::read_file(path) == old_seed) << "the old seed was changed";
        EXPECT_EQ(hardening::files_in(home + "/.zel"), std::vector<std::string>{"prng_seed"});
    }

    TestTree tree;
    std::string old_seed;
};

TEST_F(SeedFaults, AWriteBeyondTheFileSizeLimitKeepsTheOldSeed) {
    make_old_seed(tree.home);
    // Whether the caller ignores SIGXFSZ or not, the write fails with EFBIG
    // instead of killing the run half-way through the save.
    for (const char* setup : {"trap '' XFSZ; ulimit -f 0", "ulimit -f 0"}) {
        SCOPED_TRACE(setup);
        ProgramRun r = hardening::run_seedwell_after(setup, tree.options({"-X"}));
        EXPECT_TRUE(refused_with(
            r, "problem writing PRNG seedfile " + tree.seed_file() + " (File too large)"));
        expect_old_seed_alone(tree.home);
    }
}

TEST_F(SeedFaults, AFullDiskKeepsTheOldSeed) {
    Mount disk;
    const std::string home = tree.base + "/small-disk";
    if (std::string why = mount_tmpfs(disk, home, 64 * 1024); !why.empty()) {
        GTEST_SKIP() << why;
    }
    make_old_seed(home);
    // Fill every block that is left.
    int filler = open((home + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(filler, 0);
    char block[4096] = {};
    while (write(filler, block, sizeof block) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(filler);

    ProgramRun r = harness::run_seedwell(tree.options({"-X"}, home));
    EXPECT_TRUE(refused_with(
        r, "problem writing PRNG seedfile " + home + "/.zel/prng_seed (No space left on device)"));
    expect_old_seed_alone(home);
}

TEST_F(SeedFaults, AFailedRenameKeepsTheOldSeed) {
    make_old_seed(tree.home);
    // The seed path made a mount point of its own: rename onto it is EBUSY.
    Mount bound;
    const std::string seed = tree.seed_file();
    if (::mount(seed.c_str(), seed.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount a file here: " << std::strerror(errno);
    }
    bound.target = seed;

    ProgramRun r = harness::run_seedwell(tree.options({"-X"}));
    ASSERT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("problem renaming PRNG seedfile from " + seed + "."));
    EXPECT_THAT(r.err, HasSubstr(" to " + seed + " (Device or resource busy)\r\n"));
    umount2(seed.c_str(), 0);
    bound.target.clear();
    expect_old_seed_alone(tree.home);
}

TEST_F(SeedFaults, AHomeThatIsAFileEndsTheRunAtTheDirectory) {
    const std::string home = tree.base + "/home-file";
    harness::write_file(home, "not a directory\n");
    ProgramRun r = harness::run_seedwell(tree.options({"-X"}, home));
    EXPECT_TRUE(refused_with(r, "mkdir " + home + "/.zel: Not a directory"));
    EXPECT_EQ(harness::read_file(home), "not a directory\n");
}

TEST_F(SeedFaults, AReadOnlyDiskEndsTheRunAtTheDirectoryOrKeepsTheSeed) {
    Mount disk;
    const std::string home = tree.base + "/read-only";
    if (std::string why = mount_tmpfs(disk, home, 64 * 1024); !why.empty()) {
        GTEST_SKIP() << why;
    }
    make_old_seed(home);
    // A second, empty home on the same disk: no directory can be made.
    mkdir((home + "/empty").c_str(), 0755);
    ASSERT_EQ(::mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    ProgramRun fresh = harness::run_seedwell(tree.options({"-X"}, home + "/empty"));
    EXPECT_TRUE(refused_with(fresh, "mkdir " + home + "/empty/.zel: Read-only file system"));

    // With the directory there, only the temporary file fails: the run goes
    // on and the old seed stays.
    ProgramRun kept = harness::run_seedwell(tree.options({"-X", "-v"}, home));
    ASSERT_TRUE(ended_cleanly(kept));
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out.size(), 48u);
    EXPECT_THAT(kept.err, HasSubstr("debug1: WARNING: couldn't make temporary PRNG seedfile " +
                                    home + "/.zel/prng_seed."));
    EXPECT_THAT(kept.err, HasSubstr(" (Read-only file system)\r\n"));
    expect_old_seed_alone(home);

    // At the default level the run says that the seed stayed as it was.
    ProgramRun quiet = harness::run_seedwell(tree.options({"-X"}, home));
    ASSERT_TRUE(ended_cleanly(quiet));
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "PRNG seedfile " + home + "/.zel/prng_seed was not replaced\r\n");
    expect_old_seed_alone(home);
}

// Runs of seedwell killed with SIGKILL at moments spread uniformly over the
// length of an unkilled run: 500 in all, in slices that run side by side,
// each in a home of its own.
constexpr int KILL_RUNS = 500;
constexpr int KILL_SLICES = 20;
static_assert(KILL_RUNS % KILL_SLICES == 0, "every slice has as many runs");

class SeedFaultsKillNine : public SeedFaults, public ::testing::WithParamInterface<int> {};

TEST_P(SeedFaultsKillNine, AtRandomMomentsNeverLosesTheSeed) {
    constexpr int RUNS = KILL_RUNS / KILL_SLICES;
    const int first_run = GetParam() * RUNS;
    make_old_seed(tree.home);
    const harness::ProgramOptions run_options = tree.options({"-X"});
    using Clock = std::chrono::steady_clock;

    // The length of an unkilled run on this machine now.
    Clock::duration longest{};
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        pid_t pid = hardening::start_seedwell(run_options);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        longest = std::max(longest, Clock::now() - start);
    }
    const auto span_us =
        std::chrono::duration_cast<std::chrono::microseconds>(longest).count() * 11 / 10;

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, span_us);
    int killed = 0;
    int replaced = 0;
    int lost = 0;
    std::string previous = harness::read_file(tree.seed_file());
    for (int i = first_run; i < first_run + RUNS; ++i) {
        pid_t pid = hardening::start_seedwell(run_options);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            ++killed;
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "run " << i << " failed: " << status;
        }

        struct stat st;
        const std::string current = harness::read_file(tree.seed_file());
        if (stat(tree.seed_file().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_mode & 07777) != 0600 || current.size() != SEED_SIZE) {
            ++lost;
            ADD_FAILURE() << "run " << i << " left no complete seed of mode 0600 ("
                          << current.size() << " bytes)";
            break;
        }
        replaced += current != previous;
        previous = current;
        // Every file in the directory but the seed is a killed run's
        // temporary file.
        const std::size_t leftovers = hardening::files_in(tree.home + "/.zel").size() - 1;
        ASSERT_LE(leftovers, static_cast<std::size_t>(killed)) << "after run " << i;
    }
    const std::size_t leftovers = hardening::files_in(tree.home + "/.zel").size() - 1;
    std::cout << "kill -9 runs " << first_run << " to " << first_run + RUNS - 1 << " of "
              << KILL_RUNS << ": killed " << killed << ", seed replaced " << replaced
              << ", temporary files left " << leftovers << ", seed files lost " << lost
              << std::endl;
    EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Slice, SeedFaultsKillNine, ::testing::Range(0, KILL_SLICES));

}  // namespace
