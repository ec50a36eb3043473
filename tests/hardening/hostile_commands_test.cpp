// SPDX-License-Identifier: ISC
// Hostile programs in the command file, one table row each: a fork bomb
// held by a process limit, endless writers, a child deaf to SIGINT and
// SIGTERM, one that closes its output and sleeps, ones that leave a process
// behind holding the pipe, one that stops itself, one that makes itself a
// daemon, and one that writes binary garbage under a command string full of
// control characters.
// seedwell runs as a user id of its own, so the process limit holds (it
// does not for root) and every process the run leaves behind can be found.
// Each run must end within the per-command bound, emit its bytes, leave no
// process behind and log only escaped text.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "hardening.h"
#include "program.h"

namespace {

using hardening::ended_cleanly;
using harness::ProgramRun;
using harness::TestTree;

struct HostileCase {
    const char* name;
    const char* script;  // body of a /bin/sh script
    // Gets out of reach of the run by making a session of its own; the
    // test removes it.
    bool escapes;
};

// Names the row in test output instead of its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

const HostileCase hostile_cases[] = {
    {"fork_bomb", "b() { b | b & }\nb\n", false},
    {"endless_writer", "exec /usr/bin/yes entropy\n", false},
    {"endless_writer_deaf_to_broken_pipes", "trap '' PIPE\nwhile :; do echo entropy; done\n",
     false},
    {"deaf_to_interrupt_and_termination", "trap '' INT TERM\necho started\nwhile :; do :; done\n",
     false},
    {"closes_output_and_sleeps", "exec >&- 2>&-\nsleep 30\n", false},
    {"leaves_a_sleeper_on_the_pipe", "sleep 30 &\necho started\n", false},
    {"leaves_a_writer_on_the_pipe", "/usr/bin/yes entropy &\necho started\n", false},
    {"stops_itself", "echo started\nkill -STOP $$\n", false},
    {"daemon_keeping_the_pipe", "(setsid sh -c 'while :; do sleep 1; done' &)\necho started\n",
     true},
    {"binary_garbage",
     "printf 'GARBAGE-MARK\\033[2J\\007\\377\\000\\r\\n%%s%%n'\nhead -c 65536 /dev/urandom\n"
     "printf 'GARBAGE-MARK\\001\\002' >&2\n",
     false},
};

// How many of the sixteen commands are the hostile one; the rest are quick.
constexpr int HOSTILE_COMMANDS = 3;
constexpr int COMMANDS = 16;
// One command costs at most its 200 ms of reading and 100 ms of ending.
constexpr int COMMAND_BOUND_MSEC = 300;
constexpr int SLACK_MSEC = 1500;

// A command string that logs must carry escaped: control characters, bytes
// above 0x7f and printf conversions.
const std::string hostile_command_string = "hostile \x1b[31m\x01\x7f\xe9 %s%n%08x";

std::vector<pid_t> processes_of(uid_t uid) {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (struct dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream status("/proc/" + std::string(entry->d_name) + "/status");
        std::string line;
        bool zombie = false;
        bool ours = false;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0) {
                zombie = line.find('Z') != std::string::npos;
            } else if (line.rfind("Uid:", 0) == 0) {
                unsigned real = 0;
                ours = std::sscanf(line.c_str(), "Uid: %u", &real) == 1 && real == uid;
            }
        }
        if (ours && !zombie) {
            pids.push_back(pid);
        }
    }
    closedir(proc);
    return pids;
}

// Kills every process of uid, from a process of that uid, until none is
// left (a fork bomb forks while it is being killed).
void kill_all_of(uid_t uid) {
    for (int round = 0; round < 100 && !processes_of(uid).empty(); ++round) {
        pid_t killer = fork();
        if (killer == 0) {
            if (setgid(uid) != 0 || setuid(uid) != 0) {
                _exit(1);
            }
            kill(-1, SIGKILL);
            _exit(0);
        }
        int status;
        waitpid(killer, &status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The processes of uid that are still there once a moment has passed for
// the killed ones to go.
std::vector<pid_t> settled_processes_of(uid_t uid) {
    std::vector<pid_t> left = processes_of(uid);
    for (int i = 0; i < 20 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = processes_of(uid);
    }
    return left;
}

class HostileCommands : public ::testing::TestWithParam<HostileCase> {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP()
                << "needs root to run seedwell as a user id of its own under a process limit";
        }
        if (!harness::programs_open_to_other_users()) {
            GTEST_SKIP() << harness::PROGRAMS_CLOSED_TO_OTHERS;
        }
        if (access("/usr/bin/prlimit", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP()
                << "needs prlimit and setpriv (util-linux) to set the limit and the user id";
        }
        // A user id no account has and, named after this process, no other
        // test uses at the same time.
        uid = 200000 + static_cast<uid_t>(getpid());
        kill_all_of(uid);
    }
    void TearDown() override {
        if (uid != 0) {
            kill_all_of(uid);
        }
    }
    uid_t uid = 0;
};

TEST_P(HostileCommands, EndWithinTheBoundEmitTheBytesAndLeaveNothing) {
    const HostileCase& c = GetParam();
    TestTree tree;
    const std::string script = tree.base + "/bin/" + c.name;
    harness::write_file(script, std::string("#!/bin/sh\n") + c.script);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::vector<std::string> lines;
    for (int i = 0; i < COMMANDS; ++i) {
        lines.push_back(i < HOSTILE_COMMANDS
                            ? "\"" + hostile_command_string + "\" " + script + " 0.01"
                            : "\"echo quick " + std::to_string(i) + "\" /bin/echo 0.05");
    }
    tree.write_commands(lines);
    // The run's user owns its home and reaches the tree.
    for (const std::string& dir : {tree.base, tree.base + "/bin"}) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    ASSERT_EQ(chown(tree.home.c_str(), uid, uid), 0);

    harness::ProgramOptions options = tree.options();
    options.args = {"--nproc=64",
                    "/usr/bin/setpriv",
                    "--reuid=" + std::to_string(uid),
                    "--regid=" + std::to_string(uid),
                    "--clear-groups",
                    harness::seedwell_path(),
                    "-X",
                    "-vvv"};
    const auto start = std::chrono::steady_clock::now();
    ProgramRun r = harness::run_program("/usr/bin/prlimit", options);
    const int run_msec = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
    std::cout << "hostile command " << c.name << ": run took " << run_msec << " ms" << std::endl;

    ASSERT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 48u);
    EXPECT_LE(run_msec, COMMANDS * COMMAND_BOUND_MSEC / 4 + HOSTILE_COMMANDS * COMMAND_BOUND_MSEC +
                            SLACK_MSEC);

    std::vector<pid_t> left = settled_processes_of(uid);
    if (c.escapes) {
        std::cout << "hostile command " << c.name << ": " << left.size()
                  << " process(es) out of reach, removed" << std::endl;
    } else {
        EXPECT_TRUE(left.empty()) << left.size()
                                  << " process(es) of the run left behind, the first " << left[0];
    }

    // The log carries the command string escaped, and nothing of what the
    // programs wrote.
    EXPECT_NE(r.err.find("Reading output from 'hostile \\033[31m\\001\\177\\351 %s%n%08x'\r\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("GARBAGE-MARK"), std::string::npos);
    for (unsigned char ch : r.err) {
        const bool visible = (ch >= 0x20 && ch < 0x7f) || ch == '\t' || ch == '\n' || ch == '\r' ||
                             ch == 7 || ch == 8;
        ASSERT_TRUE(visible) << "unescaped byte " << static_cast<int>(ch) << " in the log";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCommands, ::testing::ValuesIn(hostile_cases),
                         [](const ::testing::TestParamInfo<HostileCase>& row) {
                             return row.param.name;
                         });

}  // namespace
