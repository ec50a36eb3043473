// SPDX-License-Identifier: ISC
// seedwell and its user: the two imports of WARDLEX that the loader binds,
// the program refusing to start without the library, and the seed file
// following the user that the host-backed driver reports, or $HOME and uid
// 0 without a driver, and belonging to the user that writes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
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
#include "user_db.h"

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

// The libraries that the program loads, as the loader finds them: the name
// that each is needed under and its path.
std::vector<std::pair<std::string, std::string>> loaded_libraries(const std::string& program) {
    harness::TestTree tree;
    harness::ProgramOptions options = tree.options();
    options.env.emplace_back("LD_TRACE_LOADED_OBJECTS", "1");
    harness::ProgramRun run = harness::run_program(program, options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::pair<std::string, std::string>> libraries;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        std::string arrow;
        std::string path;
        if (words >> name >> arrow >> path && arrow == "=>" && path.front() == '/') {
            libraries.emplace_back(name, path);
        }
    }
    return libraries;
}

// The loader that the program names (its interpreter), which runs it.
std::string interpreter_of(const std::string& program) {
    const std::string headers =
        harness::command_output(std::string(READELF_PROGRAM) + " -l '" + program + "'");
    const std::string mark = "[Requesting program interpreter: ";
    const std::size_t at = headers.find(mark);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + mark.size();
    return headers.substr(start, headers.find(']', start) - start);
}

TEST(UserDbProgram, SeedwellDoesNotStartWithoutTheLibrary) {
    // The loader looks in its search path, its cache and the system's
    // directories. This seedwell has no search path of its own and is
    // linked to pass over the system's directories (-z nodefaultlib), and
    // the loader runs it with its cache inhibited, so that a copy of the
    // library that the machine has installed anywhere cannot stand in for
    // the missing one. The directory offers every library that the tree's
    // seedwell loads but WARDLEX.
    const std::string dir = harness::make_temp_dir();
    bool needs_wardlex = false;
    for (const auto& [name, path] : loaded_libraries(harness::seedwell_path())) {
        if (name == WARDLEX_SONAME) {
            needs_wardlex = true;
        } else {
            ASSERT_EQ(symlink(path.c_str(), (dir + "/" + name).c_str()), 0) << name;
        }
    }
    EXPECT_TRUE(needs_wardlex);
    const std::string seedwell = SEEDWELL_WITHOUT_SEARCH_PATH;
    const std::string loader = interpreter_of(seedwell);
    ASSERT_NE(loader, "") << seedwell << " names no interpreter";
    harness::ProgramOptions options;
    options.args = {"--inhibit-cache", "--library-path", dir, seedwell, "-h"};
    harness::ProgramRun run = harness::run_program(loader, options);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 127);
    EXPECT_NE(run.err.find(std::string(WARDLEX_SONAME) + ": cannot open shared object file"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");

    // The same program starts once the library is there too.
    ASSERT_EQ(symlink(WARDLEX_LIBRARY, (dir + "/" + WARDLEX_SONAME).c_str()), 0);
    run = harness::run_program(loader, options);
    EXPECT_EQ(run.status, 0) << run.err;
    harness::remove_tree(dir);
}

struct ChildRun {
    int status = -1;
    std::string err;
};

// Runs seedwell with the options' arguments and environment (built as the
// harness builds it), as uid and gid when this process may change its user.
ChildRun run_seedwell_as(uid_t uid, gid_t gid, const std::string& dir,
                         const harness::ProgramOptions& options) {
    const std::string err_path = dir + "/stderr";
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
    // The user is this process's own, or as root one that the machine
    // hardly knows, so that a lookup that missed the test's passwd finds no
    // home to write into. The host's lookups know the user by a passwd of
    // the test's own, which gives the user the tree's home.
    const uid_t uid = geteuid() == 0 ? 54321 : getuid();
    const gid_t gid = geteuid() == 0 ? 54321 : getgid();
    if (geteuid() == 0 && !harness::programs_open_to_other_users()) {
        GTEST_SKIP() << harness::PROGRAMS_CLOSED_TO_OTHERS;
    }
    harness::TestTree tree;
    chmod(tree.base.c_str(), 0755);
    ASSERT_EQ(chown(tree.home.c_str(), uid, gid), 0);
    const std::string ids = std::to_string(uid) + ":" + std::to_string(gid);
    const auto user_db = harness::user_db_environment(
        tree.base, "seedtest:x:" + ids + ":Seed Test:" + tree.home + ":/bin/sh\n",
        "seedtest:x:" + std::to_string(gid) + ":\n");
    ASSERT_FALSE(user_db.empty());
    // HOME names no directory: the home comes from the host-backed driver.
    harness::ProgramOptions options = tree.options({"-v", "-x"});
    options.env.emplace_back("HOME", "/nonexistent");
    options.env.emplace_back("OS2EMU_KELMDD", "host");
    options.env.insert(options.env.end(), user_db.begin(), user_db.end());
    const std::string seed = tree.seed_file();

    ChildRun first = run_seedwell_as(uid, gid, tree.base, options);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.err, "loading PRNG seed from file " + seed)) << first.err;
    EXPECT_TRUE(contains(first.err, "Random seed file not found or invalid, ignoring."))
        << first.err;
    struct stat st;
    ASSERT_EQ(stat(seed.c_str(), &st), 0) << "the first run leaves the seed in the user's home";
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 1024);

    ChildRun second = run_seedwell_as(uid, gid, tree.base, options);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(contains(second.err, "loading PRNG seed from file " + seed)) << second.err;
    EXPECT_FALSE(contains(second.err, "WARNING")) << second.err;
    EXPECT_FALSE(contains(second.err, "not found or invalid")) << second.err;
}

TEST(UserDbProgram, WithoutTheDriverTheSeedFileGoesToHomeAndIsTheWritersOwn) {
    // Run as an ordinary user (nobody, when the tests run as root): without
    // the driver the user database names uid 0 with $HOME, and the seed
    // file it leaves is its writer's own, which the next run loads.
    constexpr uid_t NOBODY = 65534;
    if (geteuid() == 0 && !harness::programs_open_to_other_users()) {
        GTEST_SKIP() << harness::PROGRAMS_CLOSED_TO_OTHERS;
    }
    harness::TestTree tree;
    chmod(tree.base.c_str(), 0755);
    const uid_t writer = geteuid() == 0 ? NOBODY : geteuid();
    if (geteuid() == 0) {
        ASSERT_EQ(chown(tree.home.c_str(), NOBODY, NOBODY), 0);
    }
    // The harness's environment leaves the machine without the driver.
    const harness::ProgramOptions options = tree.options({"-v", "-x"});
    const std::string seed = tree.seed_file();

    ChildRun first = run_seedwell_as(NOBODY, NOBODY, tree.base, options);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.err, "loading PRNG seed from file " + seed)) << first.err;
    struct stat st;
    ASSERT_EQ(stat(seed.c_str(), &st), 0) << first.err;
    EXPECT_EQ(st.st_uid, writer);

    ChildRun second = run_seedwell_as(NOBODY, NOBODY, tree.base, options);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(contains(second.err, "loading PRNG seed from file " + seed)) << second.err;
    EXPECT_FALSE(contains(second.err, "WARNING")) << second.err;
    EXPECT_FALSE(contains(second.err, "not found or invalid")) << second.err;
}

}  // namespace
