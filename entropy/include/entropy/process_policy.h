// SPDX-License-Identifier: ISC
// What the process does with signals, once at start and for the rest of the
// run. The ending signals are every catchable signal whose default action
// ends the process, SIGPIPE and SIGXFSZ aside: FIXED_ENDING_SIGNALS and the
// real-time signals. Each of them kills the running command's process group
// and reaps its child, then ends the process by the same signal, so that the
// caller sees the conventional status and no command is left behind. SIGKILL
// and SIGSTOP cannot be caught.
#pragma once

#include <csignal>
#include <sys/types.h>

namespace entropy {

// The ending signals of fixed number; the real-time ones, whose range the
// C library fixes at run time, come after them.
inline constexpr int FIXED_ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGSEGV, SIGUSR1,
    SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGIO,   SIGVTALRM, SIGPROF, SIGPWR,  SIGSYS,
};

// Readies the process, once at start: SIGPIPE and SIGXFSZ ignored, so that
// a write to a closed pipe fails with EPIPE and one beyond the caller's
// file-size limit with EFBIG, and the run reports the short write instead
// of being killed part-way; SIGCHLD at its default, so that every child is
// left for the runner to reap; and each ending signal given the handling
// above, unless the caller ignores it (nohup, a background job) or the
// process's own runtime handles it (a profiler's SIGPROF). A fault that the
// processor raises in the process's own code goes on, after the command's
// group, to the runtime's handler where there was one (a sanitizer's).
void prepare_process_signals();

// Puts the null device on each standard descriptor that the caller closed,
// once at start, before anything else is opened: the first file opened
// would take it otherwise, so that a closed standard output became the
// runner's null device and the output vanished there as if it had been
// written. Standard output's is read-only, so that writing it fails as it
// would on the closed descriptor.
void occupy_closed_standard_descriptors();

// Holds the ending signals back, for a step that must not be cut short by
// them: a child's start or reap until it is recorded, the seed's save
// between its temporary file and the rename. *previous receives the mask
// that release_ending_signals restores, when a signal held back ends the
// process as it would have.
void hold_ending_signals(sigset_t* previous);
void release_ending_signals(const sigset_t* previous);

// Records the child of the command being run, whose id is also its process
// group's, for the ending signals to kill and reap; 0 when none runs. Called
// with the ending signals held back.
void set_running_child(pid_t child);

}  // namespace entropy
