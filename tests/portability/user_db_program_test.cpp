// SPDX-License-Identifier: ISC
// seedwell and its user: the two imports of WARDLEX that the loader binds,
// the program refusing to start without the library, and the seed file
// following the user that the host-backed driver reports, or $HOME and uid
// 0 without a driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"

namespace {

TEST(UserDbProgram, SeedwellImportsExactlyTheTwoCallsItUses) {
    std::istringstream lines(harness::command_output(
        std::string(NM_PROGRAM) + " -D --undefined-only " + harness::seedwell_path()));
    std::set<std::string> imports;
    std::string line;
    while (std::getline(lines, line)) {
        std::string name = line.substr(line.find_last_of(' ') + 1);
        if (name.rfind("DosUser", 0) == 0) {
            imports.insert(name);
        }
    }
    EXPECT_EQ(imports, (std::set<std::string>{"DosUserQuery", "DosUserQueryCurrent"}));
}

void copy_file(const std::string& from, const std::string& to) {
    harness::write_file(to, harness::read_file(from));
}

TEST(UserDbProgram, SeedwellDoesNotStartWithoutTheLibrary) {
    // Only the stand-in and the system's own libraries can be found.
    const std::string dir = harness::make_temp_dir();
    copy_file(OS2EMU_LIBRARY, dir + "/" + OS2EMU_SONAME);
    const std::string seedwell = SEEDWELL_WITHOUT_SEARCH_PATH;
    harness::ProgramOptions options;
    options.args = {"-h"};
    options.env = {{"LD_LIBRARY_PATH", dir}};
    harness::ProgramRun run = harness::run_program(seedwell, options);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 127);
    EXPECT_NE(run.err.find(std::string(WARDLEX_SONAME) + ": cannot open shared object file"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");

    // The same program starts once the library is there too.
    copy_file(WARDLEX_LIBRARY, dir + "/" + WARDLEX_SONAME);
    run = harness::run_program(seedwell, options);
    EXPECT_EQ(run.status, 0) << run.err;
    harness::remove_tree(dir);
}

struct ChildRun {
    int status = -1;
    std::string err;
};

// Runs seedwell with the options' arguments and environment (built as the
// harness builds it), as uid and gid. With a passwd text, the child first
// gets a mount namespace of its own in which that text is /etc/passwd, so the
// host's lookups know the user while the machine's file stays untouched.
// Status 77 from the child means the namespace could not be made.
ChildRun run_seedwell_as(uid_t uid, gid_t gid, const std::string& passwd, const std::string& dir,
                         const harness::ProgramOptions& options) {
    const std::string err_path = dir + "/stderr";
    const std::string passwd_path = dir + "/passwd";
    if (!passwd.empty()) {
        harness::write_file(passwd_path, passwd);
    }
    const std::string program = harness::seedwell_path();
    std::vector<std::string> arg_strings = harness::program_arguments(program, options);
    std::vector<char*> argv = harness::c_strings(arg_strings);
    std::vector<std::string> env_strings = harness::program_environment(options);
    std::vector<char*> envp = harness::c_strings(env_strings);

    pid_t child = fork();
    if (child == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        if (err < 0 || null < 0) {
            _exit(70);
        }
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        if (!passwd.empty()) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(passwd_path.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
                _exit(77);
            }
        }
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
            _exit(71);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(72);
    }
    ChildRun run;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.err = harness::read_file(err_path);
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(UserDbProgram, WithTheHostDriverTheSecondRunLoadsTheSeedFileOfTheUsersHome) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a user of its own a home in a private mount namespace";
    }
    constexpr uid_t UID = 54321;
    constexpr gid_t GID = 54321;
    harness::TestTree tree;
    chmod(tree.base.c_str(), 0755);
    ASSERT_EQ(chown(tree.home.c_str(), UID, GID), 0);
    const std::string passwd =
        "root:x:0:0:root:/root:/bin/sh\n"
        "seedtest:x:54321:54321:Seed Test:" +
        tree.home + ":/bin/sh\n";
    // HOME names no directory: the home comes from the host-backed driver.
    harness::ProgramOptions options = tree.options({"-v", "-x"});
    options.env.emplace_back("HOME", "/nonexistent");
    options.env.emplace_back("OS2EMU_KELMDD", "host");
    const std::string seed = tree.seed_file();

    ChildRun first = run_seedwell_as(UID, GID, passwd, tree.base, options);
    if (first.status == 77) {
        GTEST_SKIP() << "this machine refuses a private mount namespace";
    }
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.err, "loading PRNG seed from file " + seed)) << first.err;
    EXPECT_TRUE(contains(first.err, "Random seed file not found or invalid, ignoring."))
        << first.err;
    struct stat st;
    ASSERT_EQ(stat(seed.c_str(), &st), 0) << "the first run leaves the seed in the user's home";
    EXPECT_EQ(st.st_uid, UID);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 1024);

    ChildRun second = run_seedwell_as(UID, GID, passwd, tree.base, options);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(contains(second.err, "loading PRNG seed from file " + seed)) << second.err;
    EXPECT_FALSE(contains(second.err, "WARNING")) << second.err;
    EXPECT_FALSE(contains(second.err, "not found or invalid")) << second.err;
}

TEST(UserDbProgram, WithoutTheDriverTheSeedFileGoesToHomeAndBelongsToUidZero) {
    // Run as an ordinary user (nobody, when the tests run as root): the
    // seed file it leaves is its own, but without the driver the owner check
    // compares with uid 0.
    constexpr uid_t NOBODY = 65534;
    harness::TestTree tree;
    chmod(tree.base.c_str(), 0755);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(tree.home.c_str(), NOBODY, NOBODY), 0);
    }
    // The harness's environment leaves the machine without the driver.
    const harness::ProgramOptions options = tree.options({"-v", "-x"});
    const std::string seed = tree.seed_file();

    ChildRun first = run_seedwell_as(NOBODY, NOBODY, "", tree.base, options);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.err, "loading PRNG seed from file " + seed)) << first.err;
    struct stat st;
    ASSERT_EQ(stat(seed.c_str(), &st), 0) << first.err;

    ChildRun second = run_seedwell_as(NOBODY, NOBODY, "", tree.base, options);
    ASSERT_EQ(second.status, 0) << second.err;
    if (st.st_uid != 0) {
        EXPECT_TRUE(contains(
            second.err, "WARNING: PRNG seedfile " + seed + " must be mode 0600, owned by uid 0"))
            << second.err;
    }
}

}  // namespace
