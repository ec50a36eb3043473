// SPDX-License-Identifier: ISC
#include "support/transfer.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "support/log.h"

namespace support {

namespace {

// One readiness wait of the loop; false when the descriptor did not become
// ready, with errno as the wait left it.
bool await_ready(int fd, int for_reading) {
    const int ready = wait_fd_ready(fd, for_reading);
    if (ready < 0) {
        // A failed wait has always been logged as the bare word "hehe", its
        // only trace. It is kept word for word, as every message of the
        // program is, so that logs read the same from one version to the
        // next; the callers report the short transfer in their own words.
        log_debug1("hehe");
    }
    return ready > 0;
}

}  // namespace

int fd_ready_wait_seconds = 30;

ssize_t transfer_read(int fd, void* buffer, std::size_t n) { return ::read(fd, buffer, n); }

ssize_t transfer_write(int fd, void* buffer, std::size_t n) { return ::write(fd, buffer, n); }

int wait_fd_ready(int fd, int for_reading) {
    // poll passes over a negative descriptor as if it were never ready.
    if (fd < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        pollfd entry{fd, static_cast<short>(for_reading ? POLLIN : POLLOUT), 0};
        const int result = ::poll(&entry, 1, fd_ready_wait_seconds * 1000);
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

// transfer_all's loop; *count follows the bytes moved.
std::size_t move_all(TransferOp op, int fd, void* buffer, std::size_t n, std::size_t* count) {
    const int for_reading = op == transfer_read;
    if (!await_ready(fd, for_reading)) {
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t& pos = *count;
    while (pos < n) {
        const ssize_t moved = op(fd, bytes + pos, n - pos);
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

}  // namespace

std::size_t transfer_all(TransferOp op, int fd, void* buffer, std::size_t n, std::size_t* moved) {
    std::size_t count = 0;
    std::size_t result = move_all(op, fd, buffer, n, &count);
    if (moved != nullptr) {
        *moved = count;
    }
    return result;
}

}  // namespace support
