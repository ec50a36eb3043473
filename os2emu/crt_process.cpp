// SPDX-License-Identifier: ISC
#include "os2emu/crt_process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <paths.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "secure_execution.h"

namespace {

// posix_spawn reports a program that could not be executed through its
// result, the same way as a process that could not be made. Only these
// errors come from making the process (its stack and the clone); every
// other one is the program's, or the descriptors'.
bool no_process_made(int error) { return error == EAGAIN || error == ENOMEM || error == ENOSPC; }

int describe_child(posix_spawnattr_t* attributes, posix_spawn_file_actions_t* actions, int input_fd,
                   int output_fd, const int* close_fds, int close_count) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = posix_spawnattr_setflags(
        attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0) {
        error = posix_spawnattr_setpgroup(attributes, 0);
    }
    if (error == 0) {
        error = posix_spawnattr_setsigmask(attributes, &none);
    }
    if (error == 0) {
        error = posix_spawnattr_setsigdefault(attributes, &all);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(actions, input_fd, 0);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(actions, output_fd, 1);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(actions, output_fd, 2);
    }
    // A descriptor at 0, 1 or 2 has just been replaced by the copy that
    // belongs there, which must stay open.
    for (int i = 0; i < close_count && error == 0; ++i) {
        if (close_fds[i] > 2) {
            error = posix_spawn_file_actions_addclose(actions, close_fds[i]);
        }
    }
    // A caller with fewer rights chose this process's directory, and
    // programs that it starts with its rights read it (a listing, a
    // relative path): they start from the root directory instead.
    if (error == 0 && os2emu::secure_execution()) {
        error = posix_spawn_file_actions_addchdir_np(actions, "/");
    }
    return error;
}

// The environment of a child: this process's own; in secure-execution
// mode, whose environment is its caller's, the standard PATH alone, so that
// nothing of the caller's (a search path, an interpreter's module path, a
// locale) steers a program that runs with this process's rights.
char** child_environment() {
    static char path_entry[] = "PATH=" _PATH_STDPATH;
    static char* secure_environment[] = {path_entry, nullptr};
    return os2emu::secure_execution() ? secure_environment : environ;
}

}  // namespace

int crt_spawn(const char* path, char* const argv[], int input_fd, int output_fd,
              const int* close_fds, int close_count, pid_t* pid) noexcept {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    int error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        errno = error;
        return CRT_SPAWN_NO_PROCESS;
    }
    error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        posix_spawnattr_destroy(&attributes);
        errno = error;
        return CRT_SPAWN_NO_PROCESS;
    }
    error = describe_child(&attributes, &actions, input_fd, output_fd, close_fds, close_count);
    bool described = error == 0;
    if (described) {
        error = posix_spawn(pid, path, &actions, &attributes, argv, child_environment());
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error == 0) {
        return 0;
    }
    errno = error;
    return described && !no_process_made(error) ? CRT_SPAWN_NO_PROGRAM : CRT_SPAWN_NO_PROCESS;
}

std::int64_t crt_monotonic_usec() noexcept {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::int64_t crt_monotonic_nsec() noexcept {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int crt_child_ended(pid_t pid) noexcept {
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        // WNOWAIT leaves the child to be reaped by waitpid, and the unreaped
        // child keeps its process group's id from being given to another.
        int result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result == 0) {
            return info.si_pid != 0 ? 1 : 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int crt_pipe(int fds[2]) noexcept { return pipe2(fds, O_CLOEXEC); }

int crt_set_pipe_size(int fd, int size) noexcept {
    return fcntl(fd, F_SETPIPE_SZ, size) < 0 ? -1 : 0;
}

int crt_wait_readable(int fd, std::int64_t* timeout_usec) noexcept {
    struct pollfd entry = {fd, POLLIN, 0};
    int wait_msec = -1;
    std::int64_t start = 0;
    if (timeout_usec != nullptr) {
        if (*timeout_usec < 0) {
            errno = EINVAL;
            return -1;
        }
        // poll counts whole milliseconds: a part of one is waited in full,
        // so the wait never ends before its time. (ppoll would take the
        // microseconds, but its fortified form on i386 hands a 64-bit
        // timespec to the 32-bit call.)
        const std::int64_t msec = *timeout_usec / 1000 + (*timeout_usec % 1000 != 0 ? 1 : 0);
        wait_msec = static_cast<int>(msec < INT_MAX ? msec : INT_MAX);
        start = crt_monotonic_usec();
    }
    int result = poll(&entry, 1, wait_msec);
    int wait_errno = errno;
    if (timeout_usec != nullptr) {
        std::int64_t left = result == 0 ? 0 : *timeout_usec - (crt_monotonic_usec() - start);
        *timeout_usec = left > 0 ? left : 0;
    }
    if (result > 0 && (entry.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    errno = wait_errno;
    return result > 0 ? 1 : result;
}
