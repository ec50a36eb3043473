// SPDX-License-Identifier: ISC
// A test program run by hand, from a shell that hands it a real home, the
// machine's security driver and settings of the user's own: it runs in an
// environment of its own, leaves nothing behind and ends as its run ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "user_db.h"

namespace {

using harness::entries;
using ::testing::StartsWith;

// What a user's shell hands a program: a home with nothing in it yet, the
// driver, path-map variables and sanitizer options of the user's own, and a
// temporary directory that the test watches.
struct ByHand {
    ByHand() : base(harness::make_temp_dir()), home(base + "/home"), tmp(base + "/tmp") {
        // Open to all like /tmp, for the tests that drop to another user.
        chmod(base.c_str(), 0755);
        mkdir(home.c_str(), 0755);
        mkdir(tmp.c_str(), 0755);
    }
    ~ByHand() { harness::remove_tree(base); }
    ByHand(const ByHand&) = delete;
    ByHand& operator=(const ByHand&) = delete;

    harness::ProgramOptions options(std::vector<std::string> args) const {
        harness::ProgramOptions result;
        result.args = std::move(args);
        result.env = {{"HOME", home},
                      {"OS2EMU_KELMDD", "host"},
                      {"UNIXROOT", base},
                      {"TMP", base},
                      {"TEMP", base},
                      {"ETC", base},
                      {"TMPDIR", tmp},
                      {"ASAN_OPTIONS", "color=never"},
                      {"UBSAN_OPTIONS", "color=never"}};
        return result;
    }

    std::string base;
    std::string home;
    std::string tmp;
};

std::map<std::string, std::string> values_of(const std::string& report) {
    std::map<std::string, std::string> values;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

TEST(TestEnvironment, AProgramRunByHandGetsAnEnvironmentOfItsOwn) {
    ByHand user;
    harness::ProgramRun run = harness::run_program(ENVIRONMENT_PROBE, user.options({"report"}));
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> values = values_of(run.out);
    const std::string dir = values["SEEDWELL_TEST_ENVIRONMENT"];
    EXPECT_THAT(dir, StartsWith(user.tmp + "/seedwell-test-env-"));
    EXPECT_EQ(values["HOME"], dir + "/home");
    EXPECT_EQ(values["OS2EMU_KELMDD"], "absent");
    EXPECT_EQ(values["KELMDD$"], "absent") << "the driver is gone before the program starts";
    for (const char* name : {"UNIXROOT", "TMP", "TEMP", "ETC"}) {
        EXPECT_EQ(values[name], "(unset)") << name;
    }
    EXPECT_EQ(values["ASAN_OPTIONS"], "color=never:allocator_may_return_null=1");
    EXPECT_EQ(values["UBSAN_OPTIONS"], "color=never:print_stacktrace=1");
    EXPECT_EQ(entries(user.home), std::vector<std::string>{});
    EXPECT_EQ(entries(user.tmp), std::vector<std::string>{})
        << "the private directory goes, with what was left in its home";
}

TEST(TestEnvironment, TheProgramEndsAsItsRunEnded) {
    struct Case {
        std::vector<std::string> args;
        bool exited;
        int status;
        int signal;
    };
    const Case cases[] = {
        {{"exit", "0"}, true, 0, 0},
        {{"exit", "3"}, true, 3, 0},
        {{"raise"}, false, -1, SIGUSR1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ByHand user;
        harness::ProgramRun run = harness::run_program(ENVIRONMENT_PROBE, user.options(c.args));
        EXPECT_EQ(run.exited, c.exited);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(entries(user.tmp), std::vector<std::string>{});
    }
}

// The probe's process id, once its run has written it into its home; 0
// when that takes longer than a generous bound.
pid_t wait_until_ready(const std::string& tmp) {
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int tries = 0; tries < 3000; ++tries) {
        for (const std::string& dir : entries(tmp)) {
            const std::string text = harness::read_file(tmp + "/" + dir + "/home/ready");
            if (!text.empty() && text.back() == '\n') {
                return static_cast<pid_t>(std::stol(text));
            }
        }
        nanosleep(&pause, nullptr);
    }
    return 0;
}

// Whether process pid has ended: gone, or a zombie that waits for its reaper.
bool has_ended(pid_t pid) {
    if (kill(pid, 0) != 0) {
        return errno == ESRCH;
    }
    const std::string stat = harness::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end_of_name = stat.rfind(')');
    return end_of_name != std::string::npos && stat.compare(end_of_name, 3, ") Z") == 0;
}

TEST(TestEnvironment, ASignalToTheProgramEndsItsRunAndThenTheProgram) {
    // SIGTERM is passed on and the private directory removed; after SIGKILL
    // nothing can remove it, but the run does not outlive the program.
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        ByHand user;
        const harness::ProgramOptions options = user.options({"wait"});
        std::vector<std::string> arg_strings =
            harness::program_arguments(ENVIRONMENT_PROBE, options);
        std::vector<char*> argv = harness::c_strings(arg_strings);
        std::vector<std::string> env_strings = harness::program_environment(options);
        std::vector<char*> envp = harness::c_strings(env_strings);
        pid_t program = 0;
        ASSERT_EQ(
            posix_spawn(&program, ENVIRONMENT_PROBE, nullptr, nullptr, argv.data(), envp.data()),
            0);
        const pid_t run = wait_until_ready(user.tmp);
        EXPECT_GT(run, 0) << "the probe never got ready";
        EXPECT_NE(run, program) << "the run is a child of the program";
        kill(program, sig);
        int status = 0;
        ASSERT_EQ(waitpid(program, &status, 0), program);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        if (run <= 0) {
            continue;
        }
        const struct timespec pause = {0, 10 * 1000 * 1000};
        for (int tries = 0; tries < 1000 && !has_ended(run); ++tries) {
            nanosleep(&pause, nullptr);
        }
        EXPECT_TRUE(has_ended(run));
        if (!has_ended(run)) {
            kill(run, SIGKILL);
        }
        if (sig == SIGTERM) {
            EXPECT_EQ(entries(user.tmp), std::vector<std::string>{});
        }
    }
}

// The test program that once wrote its counting pattern over the seed file
// of the home that the host-backed driver named: here that home is the
// caller's, through a user database of the test's own.
TEST(TestEnvironment, TheSeedFileTestRunByHandLeavesTheCallersHomeAlone) {
    ByHand user;
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    harness::ProgramOptions options = user.options({});
    const auto user_db = harness::user_db_environment(
        user.base, "caller:x:" + uid + ":" + gid + ":Caller:" + user.home + ":/bin/sh\n",
        "caller:x:" + gid + ":\n");
    ASSERT_FALSE(user_db.empty());
    options.env.insert(options.env.end(), user_db.begin(), user_db.end());
    options.timeout_seconds = 100;
    harness::ProgramRun run = harness::run_program(SEED_FILE_TEST, options);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(entries(user.home), std::vector<std::string>{});
    EXPECT_EQ(entries(user.tmp), std::vector<std::string>{});
}

}  // namespace
