// SPDX-License-Identifier: ISC
#include "os2emu/sockets.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/stat.h>

#include "os2emu/crt_process.h"

namespace {

thread_local int last_socket_error = 0;

int fail(int host_errno) {
    last_socket_error = SOCBASEERR + host_errno;
    return -1;
}

// Entries come in three groups, in this order: for reading, for writing and
// for exceptional conditions.
int group(int index, int reads, int writes) {
    return index < reads ? 0 : index < reads + writes ? 1 : 2;
}

// By group: what poll is asked for, and the readiness that the host's select
// reports.
constexpr short ASKED_EVENTS[] = {POLLIN, POLLOUT, POLLPRI};
constexpr short REPORTED_READINESS[] = {
    POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR,
    POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR,
    POLLPRI,
};

std::int64_t now_msec() { return crt_monotonic_usec() / 1000; }

}  // namespace

extern "C" {

int _getsockhandle(int fd) noexcept {
    struct stat st;
    if (fstat(fd, &st) == -1) {
        return -1;
    }
    if (!S_ISSOCK(st.st_mode)) {
        errno = ENOTSOCK;
        return -1;
    }
    return fd;
}

int os2_select(int* handles, int reads, int writes, int excepts, long timeout_msec) noexcept {
    if (reads < 0 || writes < 0 || excepts < 0 || timeout_msec < -1 ||
        reads > OS2_SELECT_MAX_ENTRIES - writes - excepts) {
        return fail(EINVAL);
    }
    int count = reads + writes + excepts;
    if (count > 0 && handles == nullptr) {
        return fail(EFAULT);
    }

    struct pollfd entries[OS2_SELECT_MAX_ENTRIES];
    for (int i = 0; i < count; ++i) {
        // Only sockets live in this stack; anything else is not a handle.
        if (_getsockhandle(handles[i]) == -1) {
            return fail(errno);
        }
        entries[i].fd = handles[i];
        entries[i].events = ASKED_EVENTS[group(i, reads, writes)];
        entries[i].revents = 0;
    }

    // poll reports hang-ups and errors whether asked or not, while the
    // stack's select reports only what each group asks for. An entry that
    // shows nothing it was asked for drops out of the wait, and the others
    // go on waiting for the rest of the time.
    std::int64_t deadline = now_msec() + timeout_msec;
    int ready;
    for (;;) {
        int wait_msec = -1;
        if (timeout_msec != -1) {
            std::int64_t left = deadline - now_msec();
            wait_msec = left > 0 ? static_cast<int>(left) : 0;
        }
        int result = poll(entries, static_cast<nfds_t>(count), wait_msec);
        if (result == -1) {
            return fail(errno);
        }
        ready = 0;
        for (int i = 0; i < count; ++i) {
            if ((entries[i].revents & REPORTED_READINESS[group(i, reads, writes)]) != 0) {
                ready++;
            } else if (entries[i].revents != 0) {
                entries[i].fd = -1;
            }
        }
        if (ready > 0 || result == 0) {
            break;
        }
    }

    for (int i = 0; i < count; ++i) {
        if ((entries[i].revents & REPORTED_READINESS[group(i, reads, writes)]) == 0) {
            handles[i] = -1;
        }
    }
    return ready;
}

int sock_errno() noexcept { return last_socket_error; }
}
