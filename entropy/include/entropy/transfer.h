// SPDX-License-Identifier: ISC
// Moving a whole buffer through a descriptor, blocking or not, with the
// door's wait, read and write.
#pragma once

#include <cstddef>

namespace entropy {

// Seconds that wait_fd_ready waits; 30 in production. Tests shorten it.
extern int fd_ready_wait_seconds;

// Waits until fd is readable (for_reading non-zero) or writable, whatever
// its number, retrying on EINTR and EAGAIN with a fresh wait. Returns 1
// ready (an error or hang-up counts as ready), 0 timed out, -1 failed
// (EINVAL for a negative descriptor, EBADF for one that is not open).
[[nodiscard]] int wait_fd_ready(int fd, int for_reading);

// read_all waits once for fd to be readable, write_all for it to be
// writable; then each reads or writes the n bytes of buffer, repeating the
// call until all are moved. An interrupted call is repeated at once; a
// descriptor that is not ready (EAGAIN) is waited on again, so a
// non-blocking one is never spun on. They return the bytes moved: n on
// success; less on failure (0 after a time-out, which leaves errno as it
// was, a failed wait, logged as "hehe" at debug level 1, or a failed call;
// the count so far with EPIPE at end of file). *moved, when given, is the
// count of bytes really moved, also when the result is 0.
[[nodiscard]] std::size_t read_all(int fd, void* buffer, std::size_t n,
                                   std::size_t* moved = nullptr);
[[nodiscard]] std::size_t write_all(int fd, const void* buffer, std::size_t n,
                                    std::size_t* moved = nullptr);

}  // namespace entropy
