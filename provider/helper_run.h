// SPDX-License-Identifier: ISC
// One run of the seed helper: the program started with "-X -b n", exactly n
// bytes read from its standard output within a time bound, and the child
// reaped by its process id, whatever the host program does with its signals.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace provider {

// The environment variable that marks the helper's own process: a module
// loaded there by the configuration offers no seed source, so the helper
// can never seed itself through this module.
inline constexpr char HELPER_MARK[] = "SEEDWELL_PROVIDER_HELPER";

enum class HelperEnd : int {
    OK,            // exactly n bytes, end of output, and a clean exit
    START_FAILED,  // the program could not be started; error holds errno
    EXIT_STATUS,   // it exited with status detail, other than 0
    SIGNALLED,     // it was ended by signal detail
    SHORT_OUTPUT,  // its output ended after received bytes, fewer than n
    LONG_OUTPUT,   // it wrote more than n bytes
    TIMED_OUT,     // the bound passed; it was ended and reaped
    READ_FAILED,   // its output could not be read; error holds errno
};

struct HelperRun {
    HelperEnd end;
    int detail;       // exit status or signal, for EXIT_STATUS and SIGNALLED
    int error;        // errno, for START_FAILED and READ_FAILED
    size_t received;  // bytes of standard output read
    // The last line the helper wrote to its standard error, cut to fit and
    // terminated; empty when it wrote none. It names the helper's reason.
    char message[160];
};

// Runs program with "-X -b n" and reads its n bytes into out. The child
// gets an empty signal mask, every signal at its default disposition, a
// session and process group of its own without a controlling terminal, the
// root directory as its working directory, the null device as its standard
// input, pipes of this call as its standard output and error, no other
// descriptor, and the environment of this process with HELPER_MARK set; or,
// where this process runs in secure-execution mode, only HELPER_MARK and the
// standard PATH. When timeout_msec passes, the child's group gets SIGTERM,
// then SIGKILL, and the child is reaped. Returns OK only when out holds n
// bytes that the helper gave, its output ended there, and the helper exited
// with status 0; where the host program leaves its children to the system
// (SIGCHLD ignored), the status cannot be learned, and the bytes and the end
// of output decide. On any other result, out's contents are unspecified.
// Thread-safe; it touches no signal disposition or mask of the process.
HelperRun run_helper(const char* program, unsigned char* out, size_t n, int timeout_msec);

}  // namespace provider
