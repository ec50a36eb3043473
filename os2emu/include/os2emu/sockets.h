// SPDX-License-Identifier: ISC
// The platform's socket stack as the system reaches it: the C runtime's
// lookup from a descriptor to its socket handle, the stack's own select over
// an array of handles, and its per-thread error number.
#pragma once

#include "os2emu/export.h"

// The calls are exported from the stand-in library whatever its default
// visibility, as the platform's import module exports them.
extern "C" {

// Error numbers of the socket stack are this base plus the host's errno.
inline constexpr int SOCBASEERR = 10000;
// The wait was interrupted by a signal.
inline constexpr int SOCEINTR = 10004;

// Most entries one os2_select call takes; more fail with SOCBASEERR + EINVAL.
inline constexpr int OS2_SELECT_MAX_ENTRIES = 1024;

// The socket handle behind descriptor fd: fd itself when it is a socket.
// Returns -1 with errno (ENOTSOCK, or EBADF for a closed descriptor)
// otherwise.
[[nodiscard]] OS2EMU_API int _getsockhandle(int fd) noexcept;

// Waits on handles: first reads entries for reading, then writes for
// writing, then excepts for exceptional conditions, at most timeout_msec
// milliseconds (-1: no limit). Sets every entry that is not ready to -1 and
// returns the number of ready entries, 0 on time-out; -1 with sock_errno on
// failure (SOCEINTR when a signal interrupted the wait), entries unchanged.
[[nodiscard]] OS2EMU_API int os2_select(int* handles, int reads, int writes, int excepts,
                                        long timeout_msec) noexcept;

// The error number of this thread's last failed socket stack call.
[[nodiscard]] OS2EMU_API int sock_errno() noexcept;
}
