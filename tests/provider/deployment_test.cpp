// SPDX-License-Identifier: ISC
// The provider deployed as an administrator deploys it, on the simulated
// host without a system entropy source: a set-user-ID root program that an
// ordinary user starts with an environment of her choosing, and programs
// of accounts whose homes cannot keep a seed. seedwell itself is the
// helper, as installed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "program.h"
#include "provider_configuration.h"
#include "user_db.h"
#include "users.h"

namespace {

using provider_tests::cheap_commands;
using provider_tests::provider_configuration;

constexpr uid_t CALLER = 65534;

std::string command_file(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Every entry below dir with its owner, mode and size, one a line.
std::string listing(const std::string& dir) {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
        struct stat st;
        if (lstat(entry.path().c_str(), &st) == 0) {
            text += entry.path().string() + " " + std::to_string(st.st_uid) + " " +
                    std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + "\n";
        }
    }
    return text;
}

void give_tree(const std::string& dir, uid_t owner) {
    std::error_code error;
    lchown(dir.c_str(), owner, owner);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
        lchown(entry.path().c_str(), owner, owner);
    }
}

// A copy of program at path, set-user-ID root.
::testing::AssertionResult set_user_id_root_copy(const std::string& program,
                                                 const std::string& path) {
    harness::write_file(path, harness::read_file(program));
    if (chown(path.c_str(), 0, 0) != 0 || chmod(path.c_str(), 04755) != 0) {
        return ::testing::AssertionFailure() << path << ": " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
}

// Where the test tree cannot serve a program that another user starts.
std::string why_closed_to_others(const std::string& base) {
    struct statvfs fs;
    if (chmod(base.c_str(), 0755) != 0 || !harness::open_to_other_users(base + "/") ||
        !harness::programs_open_to_other_users()) {
        return harness::PROGRAMS_CLOSED_TO_OTHERS;
    }
    if (statvfs(base.c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID) != 0) {
        return "the test tree is mounted nosuid";
    }
    return "";
}

// A set-user-ID root program that the caller starts.
struct SecureHost {
    const char* name;
    const char* program;  // the program whose copy is made set-user-ID root
    std::vector<std::string> args;
    std::size_t output;  // bytes of hexadecimal output and its newline
};

class ProviderSecureDeployment : public ::testing::TestWithParam<SecureHost> {};

// User 65534 starts a set-user-ID root program with an environment that
// points every setting at a tree of hers: a command file whose programs of
// hers leave a mark when they run and whose lines would credit their
// constant output with everything, her own home, temporary directory, shell
// and OpenSSL configuration, and no security driver. The program seeds
// from root's files, runs none of hers, writes nothing in her tree, and
// root's seed goes to root's home. The system's files that a secure program
// reads whatever its environment says (OpenSSL's configuration, the command
// file, the user database, root's home, the libraries) are the test's own,
// in a mount namespace of the run's.
TEST_P(ProviderSecureDeployment, TakesNothingFromItsCallerAndKeepsRootsSeedInRootsHome) {
    const SecureHost& host = GetParam();
    if (geteuid() != 0 || !harness::user_exists(CALLER)) {
        GTEST_SKIP() << "needs root, to start a set-user-ID root program as user 65534";
    }
    harness::TestTree tree(cheap_commands());
    if (std::string why = why_closed_to_others(tree.base); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string her = tree.base + "/caller";
    const std::string marks = her + "/marks";
    const std::string mark = her + "/bin/mark";
    harness::write_file(
        mark, "#!/bin/sh\necho \"$0 $*\" >> " + marks + "\necho the same text every time\n");
    ASSERT_EQ(chmod(mark.c_str(), 0755), 0);
    harness::write_file(her + "/root/etc/zel/zel_prng_cmds",
                        command_file(std::vector<std::string>(20, "\"mark\" " + mark + " 1.0")));
    harness::write_file(her + "/openssl.cnf", provider_configuration(mark));
    harness::write_file(her + "/tmp/.keep", "");
    give_tree(her, CALLER);

    // The system as the run sees it. One of root's commands reports the
    // environment and the directory that it was started with.
    const std::string system = tree.base + "/system";
    const std::string started = system + "/started";
    const std::string reporter = system + "/bin/report";
    // -p: the shell keeps the rights that it was started with.
    harness::write_file(reporter, "#!/bin/sh -p\n/usr/bin/env > " + started + "/env\npwd > " +
                                      started + "/cwd\necho reported\n");
    ASSERT_EQ(chmod(reporter.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(started.c_str(), 0700), 0);
    std::vector<std::string> commands = cheap_commands();
    commands.push_back("\"report\" " + reporter + " 0");
    harness::write_file(system + "/etc/ssl/openssl.cnf",
                        provider_configuration(harness::seedwell_path()));
    harness::write_file(system + "/etc/zel/zel_prng_cmds", command_file(commands));
    harness::write_file(system + "/etc/passwd",
                        "root:x:0:0:root:/root:/bin/sh\n"
                        "caller:x:65534:65534:Caller:" +
                            her + ":/bin/sh\n");
    const std::string root_home = tree.base + "/root-home";
    ASSERT_EQ(mkdir(root_home.c_str(), 0700), 0);
    const std::string program = tree.base + "/host";
    ASSERT_TRUE(set_user_id_root_copy(host.program, program));
    const std::string before = listing(her);

    harness::ProgramOptions options;
    options.tree = tree.base;
    options.args = {"--over",
                    system + "/etc",
                    "/etc",
                    "--over",
                    LIBRARY_DIR,
                    "/usr/lib/i386-linux-gnu",
                    "--bind",
                    root_home,
                    "/root",
                    "--",
                    harness::entropy_less_path(),
                    AS_CALLER,
                    std::to_string(CALLER),
                    program};
    options.args.insert(options.args.end(), host.args.begin(), host.args.end());
    options.kernel_mounts_writable = true;
    options.env = {{"UNIXROOT", her + "/root"},
                   {"ETC", her + "/root/etc"},
                   {"HOME", her},
                   {"TMP", her + "/tmp"},
                   {"TEMP", her + "/tmp"},
                   {"USER", "caller"},
                   {"COMSPEC", mark},
                   {"OS2EMU_KELMDD", "absent"},
                   {"OPENSSL_CONF", her + "/openssl.cnf"},
                   {"PATH", her + "/bin:/usr/bin:/bin"},
                   {"SEEDWELL_TEST_ENVIRONMENT", tree.base}};
    const harness::ProgramRun run = harness::run_program(PRIVATE_SYSTEM, options);
    ASSERT_TRUE(run.exited) << run.err;
    if (run.status == harness::ENTROPY_LESS_SKIP) {
        GTEST_SKIP() << run.err;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), host.output) << run.out << run.err;

    EXPECT_EQ(harness::read_file(marks), "") << "her programs ran";
    EXPECT_EQ(listing(her), before) << "her tree changed";
    struct stat st;
    ASSERT_EQ(stat((root_home + "/.zel/prng_seed").c_str(), &st), 0) << "no seed in root's home";
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 1024);

    // Root's commands start with nothing of hers either: the standard PATH
    // (and what the shell sets itself), from the root directory.
    std::string environment = harness::read_file(started + "/env");
    EXPECT_NE(environment.find("PATH=/usr/bin:/bin"), std::string::npos) << environment;
    for (const auto& [name, value] : options.env) {
        if (name != "PATH") {
            EXPECT_EQ(environment.find(name + "="), std::string::npos) << environment;
        }
    }
    EXPECT_EQ(environment.find(her), std::string::npos) << environment;
    EXPECT_EQ(harness::read_file(started + "/cwd"), "/\n");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ProviderSecureDeployment,
    ::testing::Values(SecureHost{"AnOpenSslProgramThroughTheProvider", RAND_PROBE, {"32"}, 65},
                      SecureHost{"SeedwellItself", SEEDWELL_PROGRAM, {"-x"}, 97}),
    [](const ::testing::TestParamInfo<SecureHost>& row) { return std::string(row.param.name); });

// An account whose home cannot keep a seed, and how its home is made.
struct Account {
    const char* name;
    uid_t uid;
    // Makes the account's home (its path in home), in the tree unless it is
    // one that must not exist; "" or the reason it cannot be made here.
    std::string (*make)(const harness::TestTree& tree, uid_t uid, std::string& home,
                        harness::Mount& mount);
    // A first draw leaves a seed there before the disk is filled.
    bool old_seed;
};

const Account accounts[] = {
    {"NobodyWithoutAHome", 65534,
     [](const harness::TestTree&, uid_t, std::string& home, harness::Mount&) {
         home = "/nonexistent";
         return std::string();
     },
     false},
    {"AnAccountWithAReadOnlyHomeAndNoSeedDirectory", 54321,
     [](const harness::TestTree& tree, uid_t uid, std::string& home, harness::Mount&) {
         home = tree.base + "/read-only-home";
         if (mkdir(home.c_str(), 0555) != 0 || chown(home.c_str(), uid, uid) != 0) {
             return std::string("cannot make the home: ") + std::strerror(errno);
         }
         return std::string();
     },
     false},
    {"AnAccountWithAFullHomeDisk", 54322,
     [](const harness::TestTree& tree, uid_t uid, std::string& home, harness::Mount& mount) {
         home = tree.base + "/full-home";
         const std::string owner = std::to_string(uid);
         return harness::mount_tmpfs(mount, home, 64 * 1024, "uid=" + owner + ",gid=" + owner);
     },
     true},
};

class ProviderAccounts : public ::testing::TestWithParam<Account> {};

// A program of an account whose home cannot keep a seed gets its bytes
// through the provider, draw after draw, and an old seed stays whole. The
// account's home is the one that the host's user database gives it (a
// passwd of the test's own), as the installed seedwell finds it.
TEST_P(ProviderAccounts, GetEveryDrawAndKeepTheOldSeedWhole) {
    constexpr int DRAWS = 20;
    const Account& account = GetParam();
    if (geteuid() != 0 || !harness::user_exists(account.uid)) {
        GTEST_SKIP() << "needs root, to run programs as user " << account.uid;
    }
    harness::TestTree tree(cheap_commands());
    if (std::string why = why_closed_to_others(tree.base); !why.empty()) {
        GTEST_SKIP() << why;
    }
    harness::Mount mount;
    std::string home;
    if (std::string why = account.make(tree, account.uid, home, mount); !why.empty()) {
        GTEST_SKIP() << why;
    }
    harness::write_file(tree.base + "/openssl.cnf",
                        provider_configuration(harness::seedwell_path()));
    const std::string id = std::to_string(account.uid);
    const auto user_db = harness::user_db_environment(
        tree.base, "account:x:" + id + ":" + id + ":Account:" + home + ":/bin/sh\n",
        "account:x:" + id + ":\n");
    ASSERT_FALSE(user_db.empty());

    // Each draw a program of its own, as the account.
    harness::ProgramOptions options = tree.options({id, RAND_PROBE, "16"});
    options.env.insert(options.env.end(), user_db.begin(), user_db.end());
    options.env.emplace_back("OS2EMU_KELMDD", "host");
    options.env.emplace_back("OPENSSL_CONF", tree.base + "/openssl.cnf");
    options.env.emplace_back("SEEDWELL_TEST_ENVIRONMENT", tree.base);
    std::string old_seed;
    if (account.old_seed) {
        const harness::ProgramRun first = harness::run_entropy_less(AS_CALLER, options);
        if (first.status == harness::ENTROPY_LESS_SKIP) {
            GTEST_SKIP() << first.err;
        }
        ASSERT_EQ(first.status, 0) << first.err;
        old_seed = harness::read_file(home + "/.zel/prng_seed");
        ASSERT_EQ(old_seed.size(), 1024u);
        ASSERT_EQ(harness::fill_file_system(home), "");
    }
    int served = 0;
    for (int i = 0; i < DRAWS; ++i) {
        const harness::ProgramRun run = harness::run_entropy_less(AS_CALLER, options);
        if (run.status == harness::ENTROPY_LESS_SKIP) {
            GTEST_SKIP() << run.err;
        }
        served += run.status == 0 && run.out.size() == 33 && run.err.empty();
        EXPECT_EQ(run.err, "") << "draw " << i;
    }
    EXPECT_EQ(served, DRAWS);
    if (account.old_seed) {
        EXPECT_TRUE(harness::read_file(home + "/.zel/prng_seed") == old_seed)
            << "the old seed was changed";
        EXPECT_EQ(harness::entries(home + "/.zel"), std::vector<std::string>{"prng_seed"});
    }
}

INSTANTIATE_TEST_SUITE_P(Accounts, ProviderAccounts, ::testing::ValuesIn(accounts),
                         [](const ::testing::TestParamInfo<Account>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
