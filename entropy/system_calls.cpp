// SPDX-License-Identifier: ISC
#include "entropy/system_calls.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "entropy/command_runner.h"
#include "support/log.h"

namespace entropy {

namespace {

constexpr int EXEC_FAILURE_STATUS = 255;

[[noreturn]] void exec_child(const EntropyCommand* record, int pipe_read, int pipe_write) {
    // A process group of its own, so that whatever the command starts and
    // leaves running can be removed with it.
    setpgid(0, 0);
    // seedwell ignores SIGPIPE; a command must die of a closed pipe as usual.
    std::signal(SIGPIPE, SIG_DFL);
    dup2(dev_null_fd, 0);
    dup2(pipe_write, 1);
    dup2(pipe_write, 2);
    // A descriptor that sat at 0, 1 or 2 has just been replaced by the copy
    // that belongs there, which must stay open.
    for (int fd : {pipe_read, pipe_write, dev_null_fd}) {
        if (fd > 2) {
            close(fd);
        }
    }
    execv(record->path, record->args);
    support::log_debug1("(child) Couldn't exec '%s': %s", record->command_string,
                        std::strerror(errno));
    support::exit_immediately(EXEC_FAILURE_STATUS);
}

pid_t start_child(const EntropyCommand* record, int pipe_read, int pipe_write) {
    // vfork lends the child this process's memory until the program is
    // executed, so a start costs the same however large seedwell is. The
    // child therefore only sets up its descriptors and executes, or logs
    // from the stack and ends; it never returns here.
    pid_t child = vfork();
    if (child == 0) {
        exec_child(record, pipe_read, pipe_write);
    }
    return child;
}

constexpr SystemCalls REAL_CALLS = {
    start_child, ::waitpid, ::mkdir, ::fsync, ::rename, RAND_add, RAND_bytes, RAND_status,
};

// A pending failure: the calls of the entry still to go before the one that
// fails (0: none pending), and the error number it fails with.
struct PendingFailure {
    int countdown;
    int error;
};
PendingFailure pending[SYSTEM_CALL_COUNT];

// True when this call of the entry is the one made to fail; errno is then
// its error number.
bool fails_now(SystemCall call) {
    PendingFailure& failure = pending[call];
    if (failure.countdown == 0 || --failure.countdown != 0) {
        return false;
    }
    errno = failure.error;
    return true;
}

}  // namespace

SystemCalls system_calls = REAL_CALLS;

void restore_system_calls() {
    system_calls = REAL_CALLS;
    for (PendingFailure& failure : pending) {
        failure = PendingFailure{0, 0};
    }
}

void fail_system_call(SystemCall call, int nth, int error) {
    pending[call] = PendingFailure{nth > 0 ? nth : 0, error};
}

namespace sys {

pid_t start_child(const EntropyCommand* record, int pipe_read, int pipe_write) {
    return fails_now(CALL_START_CHILD) ? -1
                                       : system_calls.start_child(record, pipe_read, pipe_write);
}

pid_t waitpid(pid_t pid, int* status, int options) {
    return fails_now(CALL_WAITPID) ? -1 : system_calls.waitpid(pid, status, options);
}

int mkdir(const char* path, mode_t mode) {
    return fails_now(CALL_MKDIR) ? -1 : system_calls.mkdir(path, mode);
}

int fsync(int fd) { return fails_now(CALL_FSYNC) ? -1 : system_calls.fsync(fd); }

int rename(const char* from, const char* to) {
    return fails_now(CALL_RENAME) ? -1 : system_calls.rename(from, to);
}

void rand_add(const void* buffer, int length, double credit) {
    if (!fails_now(CALL_RAND_ADD)) {
        system_calls.rand_add(buffer, length, credit);
    }
}

int rand_bytes(unsigned char* buffer, int length) {
    return fails_now(CALL_RAND_BYTES) ? 0 : system_calls.rand_bytes(buffer, length);
}

int rand_status() { return fails_now(CALL_RAND_STATUS) ? 0 : system_calls.rand_status(); }

}  // namespace sys

}  // namespace entropy
