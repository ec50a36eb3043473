// SPDX-License-Identifier: ISC
// Moving a whole buffer through a descriptor, blocking or not.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace support {

// The descriptor operations handed to transfer_all; they behave as the
// platform's read and write (bytes moved, or -1 with errno).
using TransferOp = ssize_t (*)(int fd, void* buffer, std::size_t n);
ssize_t transfer_read(int fd, void* buffer, std::size_t n);
ssize_t transfer_write(int fd, void* buffer, std::size_t n);

// Seconds that wait_fd_ready waits; 30 in production. Tests shorten it.
extern int fd_ready_wait_seconds;

// Waits until fd is readable (for_reading non-zero) or writable, whatever
// its number, retrying on EINTR and EAGAIN with a fresh wait. Returns 1
// ready (an error or hang-up counts as ready), 0 timed out, -1 failed
// (EINVAL for a negative descriptor, EBADF for one that is not open).
[[nodiscard]] int wait_fd_ready(int fd, int for_reading);

// Waits once, then moves n bytes with op, repeating it until all are moved.
// An interrupted call is repeated at once; a descriptor that is not ready
// (EAGAIN) is waited on again, so a non-blocking one is never spun on.
// Returns the bytes moved: n on success; less on failure (0 after a
// time-out, which leaves errno as it was, a failed wait or a failed
// operation, the count so far with EPIPE at end of file). *moved, when given, is the count
// of bytes really moved, also when the result is 0.
[[nodiscard]] std::size_t transfer_all(TransferOp op, int fd, void* buffer, std::size_t n,
                                       std::size_t* moved = nullptr);

}  // namespace support
