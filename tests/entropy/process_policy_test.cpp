// SPDX-License-Identifier: ISC
// A fault of the process's own code under the process policy: the running
// command's group goes, the process ends by the fault's signal and never
// loops on it, and a handler that the runtime had in place (a sanitizer's)
// still reports a real fault, while a signal sent from outside ends the
// process as any ending signal does.
#include "entropy/process_policy.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// The exit status of the stand-in for the runtime's fault handler.
constexpr int RUNTIME_HANDLER_STATUS = 42;

extern "C" void runtime_handler(int, siginfo_t*, void*) { _exit(RUNTIME_HANDLER_STATUS); }

[[noreturn]] void write_to_a_page_that_forbids_it() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) {
        *static_cast<volatile int*>(page) = 1;
    }
    _exit(3);
}

[[noreturn]] void execute_a_trap_instruction() { __builtin_trap(); }

enum class Fault { SEGMENTATION, ILLEGAL_INSTRUCTION, SENT_SEGMENTATION };

// In a child: a command (a sleeper in a group of its own) recorded as
// running, the fault's handler as the runtime left it, the process policy,
// then the fault.
[[noreturn]] void fault_under_policy(Fault fault, bool runtime_has_handler, int sleeper_fd) {
    pid_t sleeper = fork();
    if (sleeper == 0) {
        setpgid(0, 0);
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(sleeper, sleeper);
    static_cast<void>(write(sleeper_fd, &sleeper, sizeof sleeper));
    const int signal_number = fault == Fault::ILLEGAL_INSTRUCTION ? SIGILL : SIGSEGV;
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    if (runtime_has_handler) {
        action.sa_sigaction = runtime_handler;
        action.sa_flags = SA_SIGINFO;
    }
    sigaction(signal_number, &action, nullptr);
    entropy::prepare_process_signals();
    sigset_t held;
    entropy::hold_ending_signals(&held);
    entropy::set_running_child(sleeper);
    entropy::release_ending_signals(&held);
    switch (fault) {
    case Fault::SEGMENTATION:
        write_to_a_page_that_forbids_it();
    case Fault::ILLEGAL_INSTRUCTION:
        execute_a_trap_instruction();
    case Fault::SENT_SEGMENTATION:
        kill(getpid(), SIGSEGV);
        break;
    }
    _exit(4);
}

// Whether pid is gone, or a zombie that init will reap, within a second.
bool gone(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
        FILE* file = std::fopen(stat_path.c_str(), "r");
        if (file == nullptr) {
            return true;
        }
        char text[512] = {};
        std::size_t length = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        const char* state = std::strrchr(text, ')');
        if (length == 0 || (state != nullptr && state[1] == ' ' && state[2] == 'Z')) {
            return true;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

TEST(ProcessPolicy, AFaultKillsTheCommandAndEndsByItsSignalOrTheRuntimesReport) {
    const struct rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    struct Case {
        const char* name;
        Fault fault;
        bool runtime_has_handler;
        int signal_number;  // the end's signal, or 0 for the runtime's exit
    };
    const Case cases[] = {
        {"a bad write", Fault::SEGMENTATION, false, SIGSEGV},
        {"a trap instruction", Fault::ILLEGAL_INSTRUCTION, false, SIGILL},
        {"a bad write, the runtime's handler", Fault::SEGMENTATION, true, 0},
        {"a trap instruction, the runtime's handler", Fault::ILLEGAL_INSTRUCTION, true, 0},
        {"SIGSEGV sent, the runtime's handler", Fault::SENT_SEGMENTATION, true, SIGSEGV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            close(fds[0]);
            fault_under_policy(c.fault, c.runtime_has_handler, fds[1]);
        }
        close(fds[1]);
        pid_t sleeper = 0;
        ASSERT_EQ(read(fds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
        close(fds[0]);
        // A handler that looped on the fault would never end the child.
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 10000 && ended == 0; ++i) {
            ended = waitpid(child, &status, WNOHANG);
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the fault's handler did not end the process";
        }
        if (c.signal_number != 0) {
            EXPECT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
            EXPECT_EQ(WTERMSIG(status), c.signal_number) << "wait status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
            EXPECT_EQ(WEXITSTATUS(status), RUNTIME_HANDLER_STATUS) << "wait status " << status;
        }
        EXPECT_TRUE(gone(sleeper)) << "the command " << sleeper << " was left running";
        kill(sleeper, SIGKILL);
    }
}

}  // namespace
