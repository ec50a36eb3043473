// SPDX-License-Identifier: ISC
#include "support/transfer.h"

#include <cerrno>
#include <sys/select.h>
#include <unistd.h>

#include "support/log.h"

namespace support {

int fd_ready_wait_seconds = 30;

ssize_t transfer_read(int fd, void* buffer, std::size_t n) { return ::read(fd, buffer, n); }

ssize_t transfer_write(int fd, void* buffer, std::size_t n) { return ::write(fd, buffer, n); }

int wait_fd_ready(int fd, int for_reading) {
    // A descriptor beyond the set's capacity would be written outside it.
    if (fd < 0 || fd >= FD_SETSIZE) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        // select may change both the set and the timeout: rebuild them for
        // every round, so each retry waits the full time again.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval timeout{fd_ready_wait_seconds, 0};
        const int result = ::select(fd + 1, for_reading ? &set : nullptr,
                                    for_reading ? nullptr : &set, nullptr, &timeout);
        if (result == -1 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return result;
    }
}

std::size_t transfer_all(TransferOp op, int fd, void* buffer, std::size_t n) {
    const int ready = wait_fd_ready(fd, op == transfer_read);
    if (ready == 0) {
        return 0;
    }
    if (ready < 0) {
        log_debug1("hehe");
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t pos = 0;
    while (pos < n) {
        const ssize_t moved = op(fd, bytes + pos, n - pos);
        if (moved == -1) {
            if (errno == EINTR || errno == EAGAIN) {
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

}  // namespace support
