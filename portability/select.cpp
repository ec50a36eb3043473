// SPDX-License-Identifier: ISC
#include "portability/select.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "os2emu/crt_process.h"
#include "os2emu/sockets.h"

namespace portability {

namespace {

constexpr SocketStackCalls STACK_CALLS = {_getsockhandle, os2_select, sock_errno};

constexpr int WORD_BITS = 32;
constexpr int GROUPS = 3;  // read, write, exception
constexpr int MAX_ENTRIES = GROUPS * SELECT_SET_CAPACITY;
// The longest wait the socket stack can be given; longer ones are cut to it.
constexpr std::int64_t MAX_TIMEOUT_MSEC = INT32_MAX;

// The seconds of a timeout, cut to 2^31 - 1: further down every wait is cut
// shorter still (to 2^31 - 1 milliseconds), and the seconds of a 64-bit
// time_t would overflow the products that count them in milliseconds or
// microseconds.
std::int64_t usable_seconds(time_t seconds) {
    return seconds < INT32_MAX ? static_cast<std::int64_t>(seconds) : INT32_MAX;
}

// Bit d mod 32 of 32-bit word d / 32 stands for descriptor d; on a
// little-endian host that is also where the C library's set keeps it.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(fd_set) * CHAR_BIT >= SELECT_SET_CAPACITY);

// The socket handles to wait on and the descriptor each came from, grouped
// by set in the order read, write, exception.
struct Entries {
    int handles[MAX_ENTRIES];
    int fds[MAX_ENTRIES];
    int count;
};

std::uint32_t set_word(const fd_set* set, int first_fd) {
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(set) + first_fd / CHAR_BIT,
                sizeof word);
    return word;
}

// Appends the sockets of set below n. Returns false at the first descriptor
// that is not a socket.
bool collect_sockets(const fd_set* set, int n, Entries& entries) {
    for (int word_start = 0; word_start < n; word_start += WORD_BITS) {
        if (set_word(set, word_start) == 0) {
            continue;
        }
        int word_end = word_start + WORD_BITS < n ? word_start + WORD_BITS : n;
        for (int fd = word_start; fd < word_end; ++fd) {
            if (!FD_ISSET(fd, set)) {
                continue;
            }
            int handle = socket_stack_calls.socket_handle(fd);
            if (handle < 0) {
                return false;
            }
            entries.handles[entries.count] = handle;
            entries.fds[entries.count] = fd;
            entries.count++;
        }
    }
    return true;
}

// The timeout in milliseconds, -1 for none. Returns false for a negative
// one, which the C library's select refuses as well.
bool timeout_msec(const struct timeval* timeout, long* msec) {
    if (timeout == nullptr) {
        *msec = -1;
        return true;
    }
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
        return false;
    }
    std::int64_t total = usable_seconds(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
    *msec = static_cast<long>(total < MAX_TIMEOUT_MSEC ? total : MAX_TIMEOUT_MSEC);
    return true;
}

}  // namespace

SocketStackCalls socket_stack_calls = STACK_CALLS;

void restore_socket_stack_calls() { socket_stack_calls = STACK_CALLS; }

int unix_wait_readable(int fd, struct timeval* timeout) {
    if (timeout == nullptr) {
        return crt_wait_readable(fd, nullptr);
    }
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0 || timeout->tv_usec >= 1000000) {
        errno = EINVAL;
        return -1;
    }
    std::int64_t usec = usable_seconds(timeout->tv_sec) * 1000000 + timeout->tv_usec;
    const int result = crt_wait_readable(fd, &usec);
    timeout->tv_sec = static_cast<time_t>(usec / 1000000);
    timeout->tv_usec = static_cast<suseconds_t>(usec % 1000000);
    return result;
}

int unix_select(int n, fd_set* readset, fd_set* writeset, fd_set* exceptset,
                struct timeval* timeout) {
    if (n < 0 || n > SELECT_SET_CAPACITY) {
        errno = EINVAL;
        return -1;
    }

    int caller_errno = errno;
    Entries entries = {};
    fd_set* sets[GROUPS] = {readset, writeset, exceptset};
    int starts[GROUPS + 1];
    for (int group = 0; group < GROUPS; ++group) {
        starts[group] = entries.count;
        if (sets[group] != nullptr && !collect_sockets(sets[group], n, entries)) {
            // The failed lookup's errno is no concern of the caller's.
            errno = caller_errno;
            return ::select(n, readset, writeset, exceptset, timeout);
        }
    }
    starts[GROUPS] = entries.count;

    long msec;
    if (!timeout_msec(timeout, &msec)) {
        errno = EINVAL;
        return -1;
    }

    int result = socket_stack_calls.select(entries.handles, starts[1] - starts[0],
                                           starts[2] - starts[1], starts[3] - starts[2], msec);
    if (result == 0) {
        for (fd_set* set : sets) {
            if (set != nullptr) {
                FD_ZERO(set);
            }
        }
        return 0;
    }
    if (result < 0) {
        errno = socket_stack_calls.error() == SOCEINTR ? EINTR : EINVAL;
        return -1;
    }

    for (int group = 0; group < GROUPS; ++group) {
        for (int i = starts[group]; i < starts[group + 1]; ++i) {
            if (entries.handles[i] == -1) {
                FD_CLR(entries.fds[i], sets[group]);
            }
        }
    }
    return result;
}

}  // namespace portability
