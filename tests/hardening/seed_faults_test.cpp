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
using harness::Mount;
using harness::ProgramRun;
using harness::TestTree;
using ::testing::MatchesRegex;

constexpr std::size_t SEED_SIZE = 1024;

std::string seed_of(const std::string& home) { return home + "/.zel/prng_seed"; }

// The seed that a clean run leaves in home; "" when the run failed.
std::string first_seed(const TestTree& tree, const std::string& home) {
    ProgramRun first = harness::run_seedwell(tree.options({"-X"}, home));
    EXPECT_TRUE(ended_cleanly(first));
    EXPECT_EQ(first.status, 0) << first.err;
    return harness::read_file(seed_of(home));
}

// The home holds the old seed alone, whole, of mode 0600.
::testing::AssertionResult holds_the_old_seed_alone(const std::string& home,
                                                    const std::string& old_seed) {
    struct stat st;
    if (stat(seed_of(home).c_str(), &st) != 0 || (st.st_mode & 07777) != 0600) {
        return ::testing::AssertionFailure() << "no seed of mode 0600 at " << seed_of(home);
    }
    if (harness::read_file(seed_of(home)) != old_seed) {
        return ::testing::AssertionFailure() << "the old seed was changed";
    }
    const std::vector<std::string> files = hardening::files_in(home + "/.zel");
    if (files != std::vector<std::string>{"prng_seed"}) {
        return ::testing::AssertionFailure() << files.size() << " files beside the seed";
    }
    return ::testing::AssertionSuccess();
}

// The setting of one fault: the tree, the home of the runs with the old
// seed that a first run left there (where the fault has one), the shell
// line run before seedwell, and a mount that is undone at the end.
struct FaultSetting {
    const TestTree& tree;
    std::string home;
    std::string old_seed;
    std::string shell_setup;
    Mount mount;

    // A tmpfs of 64 KiB as the home; "" or why it cannot be mounted.
    std::string small_disk(const std::string& name) {
        home = tree.base + "/" + name;
        return harness::mount_tmpfs(mount, home, 64 * 1024);
    }
    std::string remount_read_only(const std::string& disk) {
        if (::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return std::string("cannot remount the disk read-only: ") + std::strerror(errno);
        }
        return "";
    }
};

// One fault under the seed, made for real around whole runs.
struct SeedFault {
    const char* name;
    // Makes the fault, leaving an old seed first where it has one; "" or
    // the reason it cannot be made here.
    std::string (*make)(FaultSetting& setting);
    // The cause that a run of its own ends with, as a pattern (a temporary
    // name is random); "" where no run ends, as the seed is only not
    // replaced.
    std::string (*cause)(const std::string& home);
    // What the load says first at the default level, as a pattern, or
    // null for nothing; where that is the cause, a run of its own ends
    // there.
    std::string (*at_load)(const std::string& home) = nullptr;
};

std::string with_old_seed(FaultSetting& setting) {
    setting.old_seed = first_seed(setting.tree, setting.home);
    return setting.old_seed.size() == SEED_SIZE ? "" : "the first run left no seed";
}

std::string problem_writing(const std::string& home, const std::string& error) {
    return harness::regex_literal("problem writing PRNG seedfile " + seed_of(home) + " (" + error +
                                  ")");
}

std::string not_regular(const std::string& home) {
    return harness::regex_literal("PRNG seedfile " + seed_of(home) + " is not a regular file");
}

const SeedFault seed_faults[] = {
    // Whether the caller ignores SIGXFSZ or not, the write fails with EFBIG
    // instead of killing the run half-way through the save.
    {"AFileSizeLimit",
     [](FaultSetting& setting) {
         setting.shell_setup = "ulimit -f 0";
         return with_old_seed(setting);
     },
     [](const std::string& home) { return problem_writing(home, "File too large"); }},
    {"AFileSizeLimitWithSigxfszIgnored",
     [](FaultSetting& setting) {
         setting.shell_setup = "trap '' XFSZ; ulimit -f 0";
         return with_old_seed(setting);
     },
     [](const std::string& home) { return problem_writing(home, "File too large"); }},
    {"AFullDisk",
     [](FaultSetting& setting) {
         std::string why = setting.small_disk("small-disk");
         why = why.empty() ? with_old_seed(setting) : why;
         return why.empty() ? harness::fill_file_system(setting.home) : why;
     },
     [](const std::string& home) { return problem_writing(home, "No space left on device"); }},
    // The seed path made a mount point of its own: rename onto it is EBUSY.
    {"ARenameOntoAMountPoint",
     [](FaultSetting& setting) {
         std::string why = with_old_seed(setting);
         const std::string seed = seed_of(setting.home);
         if (why.empty() && ::mount(seed.c_str(), seed.c_str(), nullptr, MS_BIND, nullptr) != 0) {
             return std::string("cannot bind-mount a file here: ") + std::strerror(errno);
         }
         setting.mount.target = seed;
         return why;
     },
     [](const std::string& home) {
         return harness::regex_literal("problem renaming PRNG seedfile from " + seed_of(home)) +
                "\\.[A-Za-z0-9]{10}" +
                harness::regex_literal(" to " + seed_of(home) + " (Device or resource busy)");
     }},
    {"AHomeThatDoesNotExist",
     [](FaultSetting& setting) {
         setting.home = setting.tree.base + "/nonexistent";
         return std::string();
     },
     [](const std::string& home) {
         return harness::regex_literal("mkdir " + home + "/.zel: No such file or directory");
     }},
    {"AHomeThatIsAFile",
     [](FaultSetting& setting) {
         setting.home = setting.tree.base + "/home-file";
         harness::write_file(setting.home, "not a directory\n");
         return std::string();
     },
     [](const std::string& home) {
         return harness::regex_literal("mkdir " + home + "/.zel: Not a directory");
     },
     [](const std::string& home) {
         return harness::regex_literal("PRNG seed directory " + home +
                                       "/.zel cannot be used: Not a directory");
     }},
    // An empty home on a read-only disk: no directory can be made.
    {"AReadOnlyHomeWithoutTheDirectory",
     [](FaultSetting& setting) {
         std::string why = setting.small_disk("read-only");
         const std::string disk = setting.home;
         setting.home = disk + "/empty";
         mkdir(setting.home.c_str(), 0755);
         return why.empty() ? setting.remount_read_only(disk) : why;
     },
     [](const std::string& home) {
         return harness::regex_literal("mkdir " + home + "/.zel: Read-only file system");
     }},
    // With the directory there, only the temporary file fails: no run ends.
    {"AReadOnlyHomeWithTheSeed",
     [](FaultSetting& setting) {
         std::string why = setting.small_disk("read-only");
         why = why.empty() ? with_old_seed(setting) : why;
         return why.empty() ? setting.remount_read_only(setting.home) : why;
     },
     [](const std::string&) { return std::string(); }},
    {"ADirectoryAtTheSeedPath",
     [](FaultSetting& setting) {
         mkdir((setting.home + "/.zel").c_str(), 0700);
         mkdir(seed_of(setting.home).c_str(), 0700);
         return std::string();
     },
     not_regular, not_regular},
};

class SeedFaultRuns : public ::testing::TestWithParam<SeedFault> {};

// A run of its own ends with the fault's message, status 255 and no output.
// The provider's helper (marked by SEEDWELL_PROVIDER_HELPER) says the same
// at the default level, then that the seed was not replaced, and delivers
// its bytes. Either way the old seed stays whole and alone, and where there
// was none nothing is left.
TEST_P(SeedFaultRuns, EndARunOfItsOwnAndAreASeedNotKeptForTheProvidersHelper) {
    const SeedFault& fault = GetParam();
    TestTree tree;
    FaultSetting setting{tree, tree.home, "", "", {}};
    if (std::string why = fault.make(setting); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string cause = fault.cause(setting.home);
    const std::string at_load =
        fault.at_load != nullptr ? fault.at_load(setting.home) + "\r\n" : "";
    const std::string not_replaced = "PRNG seedfile " + seed_of(setting.home) + " was not replaced";
    for (bool helper : {false, true}) {
        SCOPED_TRACE(helper ? "the provider's helper" : "a run of its own");
        harness::ProgramOptions options = tree.options({"-X"}, setting.home);
        if (helper) {
            options.env.emplace_back("SEEDWELL_PROVIDER_HELPER", "1");
        }
        ProgramRun r = setting.shell_setup.empty()
                           ? harness::run_seedwell(options)
                           : hardening::run_seedwell_after(setting.shell_setup, options);
        ASSERT_TRUE(ended_cleanly(r));
        if (!helper && !cause.empty()) {
            EXPECT_EQ(r.status, 255) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_THAT(r.err, MatchesRegex(at_load == cause + "\r\n" ? at_load
                                                                      : at_load + cause + "\r\n"));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.size(), 48u);
            const std::string said =
                cause.empty()
                    ? harness::regex_literal(not_replaced + " (Read-only file system)\r\n")
                    : at_load + cause + "\r\n" + harness::regex_literal(not_replaced + "\r\n");
            EXPECT_THAT(r.err, MatchesRegex(said));
        }
        if (setting.old_seed.empty()) {
            EXPECT_EQ(hardening::files_in(setting.home + "/.zel"), std::vector<std::string>{});
        } else {
            EXPECT_TRUE(holds_the_old_seed_alone(setting.home, setting.old_seed));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SeedFaultRuns, ::testing::ValuesIn(seed_faults),
                         [](const ::testing::TestParamInfo<SeedFault>& row) {
                             return std::string(row.param.name);
                         });

// Runs of seedwell killed with SIGKILL at moments spread uniformly over the
// length of an unkilled run: 500 in all, in slices that run side by side,
// each in a home of its own.
constexpr int KILL_RUNS = 500;
constexpr int KILL_SLICES = 20;
static_assert(KILL_RUNS % KILL_SLICES == 0, "every slice has as many runs");

class SeedFaultsKillNine : public ::testing::TestWithParam<int> {
  protected:
    TestTree tree;
};

TEST_P(SeedFaultsKillNine, AtRandomMomentsNeverLosesTheSeed) {
    constexpr int RUNS = KILL_RUNS / KILL_SLICES;
    const int first_run = GetParam() * RUNS;
    ASSERT_EQ(first_seed(tree, tree.home).size(), SEED_SIZE);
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
