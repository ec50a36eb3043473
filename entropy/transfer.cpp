// SPDX-License-Identifier: ISC
#include "entropy/transfer.h"

#include <cerrno>
#include <poll.h>

#include "entropy/system_calls.h"
#include "support/log.h"

namespace entropy {

int fd_ready_wait_seconds = 30;

int wait_fd_ready(int fd, int for_reading) {
    // poll passes over a negative descriptor as if it were never ready.
    if (fd < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        pollfd entry{fd, static_cast<short>(for_reading ? POLLIN : POLLOUT), 0};
        const int result = sys::poll(&entry, 1, fd_ready_wait_seconds * 1000);
        if (result == -1 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (result == 1 && (entry.revents & POLLNVAL) != 0) {
            errno = EBADF;
            return -1;
        }
        // An error or hang-up counts as ready, so that the transfer itself
        // meets it and reports it.
        return result;
    }
}

namespace {

// One readiness wait of the loop; false when the descriptor did not become
// ready, with errno as the wait left it.
bool await_ready(int fd, bool for_reading) {
    const int ready = wait_fd_ready(fd, for_reading);
    if (ready < 0) {
        // The failed wait's only trace: the callers report the short
        // transfer in their own words.
        support::log_debug1("hehe");
    }
    return ready > 0;
}

// The loop of read_all (for_reading), which reads into into, and of
// write_all, which writes what from holds. *count follows the bytes moved.
std::size_t move_all(int fd, bool for_reading, unsigned char* into, const unsigned char* from,
                     std::size_t n, std::size_t* count) {
    if (!await_ready(fd, for_reading)) {
        return 0;
    }
    std::size_t& pos = *count;
    while (pos < n) {
        const ssize_t moved =
            for_reading ? sys::read(fd, into + pos, n - pos) : sys::write(fd, from + pos, n - pos);
        if (moved == -1) {
            if (errno == EINTR) {
                continue;
            }
            // A non-blocking descriptor that is full or empty: wait for it
            // instead of spinning on it.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!await_ready(fd, for_reading)) {
                    return 0;
                }
                continue;
            }
            return 0;
        }
        if (moved == 0) {
            errno = EPIPE;
            return pos;
        }
        pos += static_cast<std::size_t>(moved);
    }
    return pos;
}

std::size_t transfer(int fd, bool for_reading, unsigned char* into, const unsigned char* from,
                     std::size_t n, std::size_t* moved) {
    std::size_t count = 0;
    const std::size_t result = move_all(fd, for_reading, into, from, n, &count);
    if (moved != nullptr) {
        *moved = count;
    }
    return result;
}

}  // namespace

std::size_t read_all(int fd, void* buffer, std::size_t n, std::size_t* moved) {
    return transfer(fd, true, static_cast<unsigned char*>(buffer), nullptr, n, moved);
}

std::size_t write_all(int fd, const void* buffer, std::size_t n, std::size_t* moved) {
    return transfer(fd, false, nullptr, static_cast<const unsigned char*>(buffer), n, moved);
}

}  // namespace entropy
