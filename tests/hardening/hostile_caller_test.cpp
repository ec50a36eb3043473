// SPDX-License-Identifier: ISC
// What a caller hands seedwell in its process: ignored SIGCHLD, a blocked
// interrupt and ignored signals, an interrupt, termination or hang-up while
// a command runs, and hundreds of inherited descriptors. Each run must go as
// one in a plain process goes, or end as the signal says and leave nothing
// behind.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "hardening.h"
#include "program.h"

namespace {

using hardening::ended_cleanly;
using harness::ProgramRun;
using harness::TestTree;

// How a run of seedwell that was started by hand ended, with what it wrote.
struct CallerRun {
    int wait_status = -1;
    std::string out;
    std::string err;
};

// Starts seedwell with the options as the harness would, but first runs
// prepare in the child, where it sets up the process that the caller hands
// over (signal dispositions, mask, descriptors); only async-signal-safe
// calls belong there. Standard output and error go to files of the tree.
CallerRun run_as_caller(const TestTree& tree, const harness::ProgramOptions& options,
                        const std::function<void()>& prepare) {
    const std::string path = harness::seedwell_path();
    std::vector<std::string> env_strings = harness::program_environment(options);
    std::vector<char*> envp = harness::c_strings(env_strings);
    std::vector<std::string> arg_strings = harness::program_arguments(path, options);
    std::vector<char*> argv = harness::c_strings(arg_strings);
    const std::string out_path = tree.base + "/caller.out";
    const std::string err_path = tree.base + "/caller.err";
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    CallerRun run;
    if (out_fd < 0 || err_fd < 0 || null_fd < 0) {
        ADD_FAILURE() << "cannot open the run's files: " << std::strerror(errno);
        return run;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        prepare();
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
    close(null_fd);
    if (child == -1) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    EXPECT_EQ(waitpid(child, &run.wait_status, 0), child);
    run.out = harness::read_file(out_path);
    run.err = harness::read_file(err_path);
    return run;
}

::testing::AssertionResult exited_with(const CallerRun& run, int status) {
    if (WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == status) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "wait status " << run.wait_status << ", wanted exit " << status << "; stderr:\n"
           << run.err;
}

// The line in which the run tells what the programs gave.
std::string programs_line(const std::string& err) {
    const std::string mark = "debug1: Seeded RNG with ";
    for (std::size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
        std::size_t end = err.find("\r\n", at);
        std::string line = err.substr(at, end - at);
        if (line.find("from programs") != std::string::npos) {
            return line;
        }
    }
    return "";
}

TEST(HostileCaller, AnIgnoredSigchldLosesNoCommandsOutput) {
    TestTree tree;
    ProgramRun plain = harness::run_seedwell(tree.options({"-X", "-v"}));
    ASSERT_TRUE(ended_cleanly(plain));
    ASSERT_EQ(plain.status, 0);
    ASSERT_NE(programs_line(plain.err), "");

    CallerRun run = run_as_caller(tree, tree.options({"-X", "-v"}), [] {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGCHLD, &ignore, nullptr);
    });
    EXPECT_TRUE(exited_with(run, 0));
    EXPECT_EQ(run.out.size(), 48u);
    EXPECT_EQ(run.err.find("Couldn't wait for child"), std::string::npos) << run.err;
    EXPECT_EQ(programs_line(run.err), programs_line(plain.err));
}

TEST(HostileCaller, ChildrenGetNeitherTheCallersMaskNorItsIgnoredSignals) {
    TestTree tree;
    const std::string report = tree.base + "/signals";
    const std::string script = tree.base + "/report-signals";
    harness::write_file(
        script, "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status > " + report + "\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::vector<std::string> lines = TestTree::default_command_lines();
    lines.push_back("\"report-signals\" " + script + " 0.01");
    tree.write_commands(lines);

    CallerRun run = run_as_caller(tree, tree.options({"-X"}), [] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGQUIT, &ignore, nullptr);
        sigaction(SIGUSR1, &ignore, nullptr);
    });
    EXPECT_TRUE(exited_with(run, 0));
    unsigned long long blocked_mask = ~0ull;
    unsigned long long ignored_mask = ~0ull;
    std::string seen = harness::read_file(report);
    ASSERT_EQ(
        std::sscanf(seen.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx\n", &blocked_mask, &ignored_mask),
        2)
        << seen;
    EXPECT_EQ(blocked_mask, 0u) << seen;
    // The C library's posix_spawn leaves its own two internal signals, 32
    // and 33, ignored in the child; no program can set those.
    constexpr unsigned long long C_LIBRARY_INTERNAL = 3ull << 31;
    EXPECT_EQ(ignored_mask & ~C_LIBRARY_INTERNAL, 0u) << seen;
}

TEST(HostileCaller, ASignalThatTheCallerIgnoresStaysIgnoredDuringTheRun) {
    // A command sends the signal to the run that started it; ignored by the
    // caller (as nohup ignores SIGHUP), it must go unnoticed, a fault signal
    // as much as any other.
    for (int signal_number : {SIGHUP, SIGTRAP, SIGUSR1}) {
        SCOPED_TRACE(sigabbrev_np(signal_number));
        TestTree tree;
        const std::string script = tree.base + "/signal-parent";
        const std::string sent = tree.base + "/sent";
        harness::write_file(script, std::string("#!/bin/sh\nkill -s ") +
                                        sigabbrev_np(signal_number) + " $PPID && echo sent > " +
                                        sent + "\n");
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        std::vector<std::string> lines = TestTree::default_command_lines();
        lines.push_back("\"signal-parent\" " + script + " 0.01");
        tree.write_commands(lines);

        CallerRun run = run_as_caller(tree, tree.options({"-X"}), [signal_number] {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(signal_number, &ignore, nullptr);
        });
        EXPECT_EQ(harness::read_file(sent), "sent\n");
        EXPECT_TRUE(exited_with(run, 0));
        EXPECT_EQ(run.out.size(), 48u);
    }
}

// Whether the process is running: neither gone nor a zombie.
bool running(pid_t pid) {
    std::string stat = harness::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t state = stat.rfind(')');
    return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

// Whether the process still runs after the moment that a process killed
// with SIGKILL may need to die.
bool still_running(pid_t pid) {
    for (int i = 0; i < 1000 && running(pid); ++i) {
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return running(pid);
}

std::vector<pid_t> pids_in(const std::string& path) {
    std::vector<pid_t> pids;
    std::string text = harness::read_file(path);
    for (const char* p = text.c_str(); *p != '\0';) {
        char* end;
        long value = std::strtol(p, &end, 10);
        if (end == p) {
            break;
        }
        pids.push_back(static_cast<pid_t>(value));
        p = end;
    }
    return pids;
}

// The catchable signals whose default action ends the process, from
// signal(7) (actions Term and Core), less SIGPIPE and SIGXFSZ, which seedwell
// ignores: each must end a run as SIGINT does.
std::vector<int> ending_signals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGSEGV, SIGUSR1, SIGUSR2,   SIGALRM, SIGTERM, SIGSTKFLT,
                                SIGXCPU, SIGPOLL, SIGPWR,  SIGVTALRM, SIGPROF, SIGSYS};
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        signals.push_back(signal_number);
    }
    return signals;
}

std::string signal_name(int signal_number) {
    if (signal_number >= SIGRTMIN) {
        return "RTMIN" + std::to_string(signal_number - SIGRTMIN);
    }
    return sigabbrev_np(signal_number);
}

// A tree of 16 commands deaf to the interrupt, each leaving a sleeper in its
// group and telling both processes' ids in pids, so that one of them is
// running whenever a signal comes, and a seed that a run cut short must
// leave as it is.
struct DeafCommands {
    TestTree tree;
    std::string pids = tree.base + "/pids";
    std::string seed = std::string(1024, '\x5a');

    DeafCommands() {
        const std::string script = tree.base + "/deaf";
        harness::write_file(script, "#!/bin/sh\ntrap '' INT\necho $$ >> " + pids +
                                        "\nsleep 30 &\necho $! >> " + pids + "\nwait\n");
        EXPECT_EQ(chmod(script.c_str(), 0755), 0);
        std::vector<std::string> lines;
        for (int i = 0; i < 16; ++i) {
            lines.push_back("\"deaf " + std::to_string(i) + "\" " + script + " 0.01");
        }
        tree.write_commands(lines);
        harness::write_file(tree.seed_file(), seed);
        EXPECT_EQ(chmod((tree.home + "/.zel").c_str(), 0700), 0);
        EXPECT_EQ(chmod(tree.seed_file().c_str(), 0600), 0);
    }

    // The run, with wait status status, ended by signal_number, left no
    // command's process behind and the seed whole.
    void expect_ended_by(int status, int signal_number) {
        EXPECT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
        EXPECT_EQ(WTERMSIG(status), signal_number) << "wait status " << status;
        std::vector<pid_t> left = pids_in(pids);
        EXPECT_GE(left.size(), 2u);
        for (pid_t pid : left) {
            EXPECT_FALSE(still_running(pid)) << "process " << pid << " was left behind";
            kill(pid, SIGKILL);
        }
        EXPECT_EQ(harness::read_file(tree.seed_file()), seed);
        EXPECT_EQ(hardening::files_in(tree.home + "/.zel"), std::vector<std::string>{"prng_seed"});
    }
};

// The ending signals that dump core must leave none.
void forbid_core_dumps() {
    const struct rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
}

class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, WhileACommandRunsKillsItsGroupKeepsTheSeedAndEndsBySignal) {
    const int signal_number = GetParam();
    forbid_core_dumps();
    DeafCommands commands;
    pid_t seedwell = hardening::start_seedwell(commands.tree.options({"-X"}));
    ASSERT_GT(seedwell, 0);
    // Until the first command has told both of its processes.
    for (int i = 0; i < 5000 && pids_in(commands.pids).size() < 2; ++i) {
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    ASSERT_EQ(kill(seedwell, signal_number), 0);
    int status = 0;
    ASSERT_EQ(waitpid(seedwell, &status, 0), seedwell);
    commands.expect_ended_by(status, signal_number);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(ending_signals()),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return signal_name(param.param);
                         });

TEST(HostileCaller, AnAlarmInheritedAcrossExecEndsTheRunAsAnyEndingSignal) {
    // A wrapper's time-out: the alarm set before the exec comes a second into
    // the commands, which take some 300 ms each.
    DeafCommands commands;
    CallerRun run = run_as_caller(commands.tree, commands.tree.options({"-X"}), [] { alarm(1); });
    commands.expect_ended_by(run.wait_status, SIGALRM);
}

TEST(HostileCaller, AFileSizeLimitCutsTheOutputShortWithStatusOne) {
    // Four blocks hold the seed but not the output; the write beyond them
    // must fail as a short write does, not kill the run with SIGXFSZ.
    TestTree tree;
    harness::ProgramOptions options = tree.options({"-X", "-b", "65536"});
    options.stdout_kind = harness::StdoutKind::File;
    options.stdout_path = tree.base + "/output";
    harness::write_file(options.stdout_path, "");
    ProgramRun run = hardening::run_seedwell_after("ulimit -f 4", options);
    EXPECT_TRUE(ended_cleanly(run));
    EXPECT_EQ(run.status, 1) << run.err;
    const std::size_t written = harness::read_file(options.stdout_path).size();
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 65536u);
    EXPECT_EQ(harness::read_file(tree.seed_file()).size(), 1024u);
}

// Leaves descriptors 3 to last open in the run, as a caller that opened them
// without the close-on-exec mark would.
void inherit_descriptors(int last) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < static_cast<rlim_t>(last) + 64 && limit.rlim_max > limit.rlim_cur) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    int null_fd = open("/dev/null", O_RDONLY);
    for (int fd = 3; fd <= last; ++fd) {
        if (fd != null_fd) {
            dup2(null_fd, fd);
        }
    }
}

TEST(HostileCaller, InheritedDescriptorsLeaveTheCommandsAlone) {
    TestTree tree;
    ProgramRun plain = harness::run_seedwell(tree.options({"-X", "-v"}));
    ASSERT_TRUE(ended_cleanly(plain));
    ASSERT_NE(programs_line(plain.err), "");

    // Beyond the 256 descriptors of the host's sets, the whole run goes as
    // one with none.
    CallerRun run =
        run_as_caller(tree, tree.options({"-X", "-v"}), [] { inherit_descriptors(300); });
    EXPECT_TRUE(exited_with(run, 0));
    EXPECT_EQ(run.out.size(), 48u);
    EXPECT_EQ(run.err.find("select() failed"), std::string::npos) << run.err;
    EXPECT_EQ(programs_line(run.err), programs_line(plain.err));

    // Beyond the C library's 1024 as well.
    run = run_as_caller(tree, tree.options({"-X", "-v"}), [] { inherit_descriptors(1030); });
    EXPECT_TRUE(exited_with(run, 0));
    EXPECT_EQ(run.out.size(), 48u);
    EXPECT_EQ(run.err.find("select() failed"), std::string::npos) << run.err;
    EXPECT_EQ(programs_line(run.err), programs_line(plain.err));
}

}  // namespace
