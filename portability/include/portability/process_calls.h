// SPDX-License-Identifier: ISC
// Starting a program as a child and watching it end, as the system asks for
// them; the platform's own calls do the work.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace portability {

// start_program's results besides 0.
// No process could be made (the host lacked processes or memory).
inline constexpr int START_NO_PROCESS = -1;
// A process was made but could not run the program; it has ended and is
// reaped, so there is nothing to wait for.
inline constexpr int START_NO_PROGRAM = -2;

// Starts the program file path (no search) with argv, ended by a null
// pointer, as a child in a process group of its own, with an empty signal
// mask and every signal at its default disposition. input_fd becomes its
// standard input, output_fd its standard output and standard error, and
// each of the close_count descriptors of close_fds above 2 is closed in it.
// Returns 0 with the child's id in *pid, or START_NO_PROCESS or
// START_NO_PROGRAM with errno.
[[nodiscard]] int start_program(const char* path, char* const argv[], int input_fd, int output_fd,
                                const int* close_fds, int close_count, pid_t* pid);

// Whether the child pid has ended, leaving its status for waitpid: 1 when
// it has, 0 while it runs, -1 with errno when it is no child of the caller.
[[nodiscard]] int child_ended(pid_t pid);

// Microseconds of the system's monotonic clock, which no setting of the
// time of day moves, from an arbitrary origin.
[[nodiscard]] std::int64_t monotonic_usec();

// The same clock in nanoseconds, as finely as the platform reads it; -1
// when it cannot be read.
[[nodiscard]] std::int64_t monotonic_nsec();

}  // namespace portability
