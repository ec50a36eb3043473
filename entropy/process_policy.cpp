// SPDX-License-Identifier: ISC
#include "entropy/process_policy.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "entropy/system_calls.h"

namespace entropy {

namespace {

// The signals that the processor raises for a fault of the process's own
// code, as well as anyone can send them.
constexpr int FAULT_SIGNALS[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
constexpr int FAULT_SIGNAL_COUNT = sizeof FAULT_SIGNALS / sizeof FAULT_SIGNALS[0];

// The child of the command being run, whose process id is also its process
// group's; 0 while none runs. Read by the ending signals' handler.
volatile sig_atomic_t running_child = 0;

// The dispositions that the fault signals had before the process policy
// took them. One that is a handler was installed by this process's own
// runtime (dispositions set by the caller are either the default or
// ignored across exec): the sanitizers', which report a fault.
struct sigaction fault_handlers[FAULT_SIGNAL_COUNT];

// The place of signal_number among FAULT_SIGNALS, or -1 for another signal.
int fault_index(int signal_number) {
    for (int i = 0; i < FAULT_SIGNAL_COUNT; ++i) {
        if (FAULT_SIGNALS[i] == signal_number) {
            return i;
        }
    }
    return -1;
}

void add_ending_signals(sigset_t* set) {
    for (int signal_number : FIXED_ENDING_SIGNALS) {
        sigaddset(set, signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaddset(set, signal_number);
    }
}

// The runtime's handler of the fault signal_number, or null.
const struct sigaction* fault_handler(int signal_number) {
    const int fault = fault_index(signal_number);
    if (fault == -1) {
        return nullptr;
    }
    const struct sigaction& previous = fault_handlers[fault];
    return previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN ? &previous : nullptr;
}

// Kills the running command's process group and reaps its child, then ends
// the process by the same signal at its default disposition. A fault that
// the processor raised first goes on to the runtime's own handler, if there
// was one, so that it is reported as it would have been. It only makes
// async-signal-safe calls and never returns, so it cannot loop on a fault:
// once the default is back, the fault ends the process.
extern "C" void end_by_signal(int signal_number, siginfo_t* info, void* context) {
    pid_t child = running_child;
    if (child > 0) {
        sys::kill(-child, SIGKILL);
        while (sys::waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
        }
        running_child = 0;
    }
    // A positive code is the kernel's own: a real fault, not a signal sent.
    const struct sigaction* runtime = info->si_code > 0 ? fault_handler(signal_number) : nullptr;
    if (runtime != nullptr && (runtime->sa_flags & SA_SIGINFO) != 0) {
        runtime->sa_sigaction(signal_number, info, context);
    } else if (runtime != nullptr) {
        runtime->sa_handler(signal_number);
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sys::sigaction(signal_number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sys::raise(signal_number);
    sys::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sys::exit_now(128 + signal_number);
}

// Gives signal_number the ending signals' handling, unless the caller
// ignores it, or the process's own runtime handles it (a handler at start
// can only be the runtime's: across exec a disposition is the default or
// ignored). A runtime's fault handler is kept for end_by_signal to pass a
// real fault on to; any other runtime handler (a profiler's SIGPROF) keeps
// its signal.
void take_signal(int signal_number, const struct sigaction& action) {
    struct sigaction current;
    if (sys::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    const int fault = fault_index(signal_number);
    if (fault != -1) {
        fault_handlers[fault] = current;
    }
    if (fault != -1 || current.sa_handler == SIG_DFL) {
        sys::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

void prepare_process_signals() {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sys::sigaction(SIGPIPE, &action, nullptr);
    sys::sigaction(SIGXFSZ, &action, nullptr);
    // A caller that ignores SIGCHLD would have the system reap every child
    // before waitpid could.
    action.sa_handler = SIG_DFL;
    sys::sigaction(SIGCHLD, &action, nullptr);

    action.sa_sigaction = end_by_signal;
    action.sa_flags = SA_SIGINFO;
    add_ending_signals(&action.sa_mask);
    for (int signal_number : FIXED_ENDING_SIGNALS) {
        take_signal(signal_number, action);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        take_signal(signal_number, action);
    }
}

void occupy_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys::descriptor_flags(fd) == -1 && errno == EBADF) {
            // The lower descriptors are open, so the null device lands on fd.
            static_cast<void>(
                sys::open_unix("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR, 0));
        }
    }
}

void hold_ending_signals(sigset_t* previous) {
    sigset_t ending;
    sigemptyset(&ending);
    add_ending_signals(&ending);
    sys::sigprocmask(SIG_BLOCK, &ending, previous);
}

void release_ending_signals(const sigset_t* previous) {
    sys::sigprocmask(SIG_SETMASK, previous, nullptr);
}

void set_running_child(pid_t child) { running_child = child; }

}  // namespace entropy
