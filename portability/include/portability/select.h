// SPDX-License-Identifier: ISC
// One select with the POSIX interface over sockets and other descriptors.
#pragma once

#include <sys/select.h>

namespace portability {

// Descriptors that one set of the host holds: 256, so n is at most 256.
inline constexpr int SELECT_SET_CAPACITY = 256;

// As POSIX select: the number of ready descriptors, 0 on time-out, -1 with
// errno. Sets of sockets only go to the socket stack; any other descriptor
// hands the whole call to the C library's select. n above
// SELECT_SET_CAPACITY is refused with EINVAL.
[[nodiscard]] int unix_select(int n, fd_set* readset, fd_set* writeset, fd_set* exceptset,
                              struct timeval* timeout);

// Waits at most *timeout (null: without limit) for fd, a descriptor of the
// system's own, to become readable or to reach its end, whatever its number,
// and leaves in *timeout the part of the time that was not waited, as the
// host's select does. Returns 1 when reading will not block, 0 when the time
// ran out, -1 with errno (EINTR when a signal interrupted the wait).
[[nodiscard]] int unix_wait_readable(int fd, struct timeval* timeout);

// The socket stack's calls that unix_select makes; tests replace entries to
// watch what the stack is handed and to make it fail, and put the stack's
// own calls back with restore_socket_stack_calls.
struct SocketStackCalls {
    int (*socket_handle)(int fd);
    int (*select)(int* handles, int reads, int writes, int excepts, long timeout_msec);
    int (*error)();
};
extern SocketStackCalls socket_stack_calls;
void restore_socket_stack_calls();

}  // namespace portability
