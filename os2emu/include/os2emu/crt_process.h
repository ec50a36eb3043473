// SPDX-License-Identifier: ISC
// The C runtime's process and descriptor calls that the platform offers in
// its own way and Linux through calls of its own: starting a program as a
// child, watching a child end without reaping it, sizing a pipe and waiting
// for one descriptor to become readable, the monotonic clock that bounds
// such waits, and its finest reading, which times short pieces of work.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "os2emu/export.h"

extern "C" {

// crt_spawn's results besides 0.
// No process could be made (the host lacked processes or memory).
inline constexpr int CRT_SPAWN_NO_PROCESS = -1;
// A process was made but could not run the program; it has ended and is
// reaped, so there is nothing to wait for.
inline constexpr int CRT_SPAWN_NO_PROGRAM = -2;

// Starts the program file path (no search) with argv, ended by a null
// pointer, as a child in a process group of its own, with an empty signal
// mask and every signal at its default disposition. input_fd becomes its
// standard input, output_fd its standard output and standard error, and
// each of the close_count descriptors of close_fds above 2 is closed in it.
// It gets the caller's environment and working directory; in
// secure-execution mode (crt_environment.h) the standard PATH alone, and
// the root directory. Returns 0 with the child's id in *pid, or
// CRT_SPAWN_NO_PROCESS or CRT_SPAWN_NO_PROGRAM with errno.
[[nodiscard]] OS2EMU_API int crt_spawn(const char* path, char* const argv[], int input_fd,
                                       int output_fd, const int* close_fds, int close_count,
                                       pid_t* pid) noexcept;

// Whether the child pid has ended, leaving its status for waitpid: 1 when
// it has, 0 while it runs, -1 with errno when it is no child of the caller.
[[nodiscard]] OS2EMU_API int crt_child_ended(pid_t pid) noexcept;

// Makes a pipe whose two ends are close-on-exec from the start, so that no
// program started meanwhile inherits one: fds[0] reads, fds[1] writes.
// 0, or -1 with errno.
[[nodiscard]] OS2EMU_API int crt_pipe(int fds[2]) noexcept;

// Gives the pipe of fd a buffer of at least size bytes. 0, or -1 with errno.
[[nodiscard]] OS2EMU_API int crt_set_pipe_size(int fd, int size) noexcept;

// Waits at most *timeout_usec microseconds (null: without limit) for fd to
// become readable or to reach its end, whatever the descriptor's number, and
// leaves in *timeout_usec the part of the time that was not waited. The time
// is a fixed 64-bit count, so the call reads the same whatever width the
// caller's time_t has. Returns 1 when reading will not block, 0 when the
// time ran out, -1 with errno (EINVAL for a negative time, EINTR when a
// signal interrupted the wait).
[[nodiscard]] OS2EMU_API int crt_wait_readable(int fd, std::int64_t* timeout_usec) noexcept;

// Microseconds of the system's monotonic clock, which no setting of the
// time of day moves, from an arbitrary origin.
[[nodiscard]] OS2EMU_API std::int64_t crt_monotonic_usec() noexcept;

// The same clock in nanoseconds, as finely as the host reads it; -1 when it
// cannot be read.
[[nodiscard]] OS2EMU_API std::int64_t crt_monotonic_nsec() noexcept;
}
