// SPDX-License-Identifier: ISC
#include "entropy/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "portability/file_calls.h"
#include "portability/process_calls.h"

namespace entropy {

namespace {

int open_at(int dir, const char* name, int flags, mode_t mode) {
    return ::openat(dir, name, flags, mode);
}

int time_of_day(struct timeval* tv, void* zone) {
    return ::gettimeofday(tv, static_cast<struct timezone*>(zone));
}

constexpr SystemCalls REAL_CALLS = {
    portability::start_program,
    ::waitpid,
    portability::mapped_mkdir,
    open_at,
    ::fsync,
    ::renameat,
    time_of_day,
    RAND_add,
    RAND_bytes,
    RAND_status,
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

int start_child(const char* path, char* const argv[], int input_fd, int output_fd,
                const int* close_fds, int close_count, pid_t* pid) {
    if (fails_now(CALL_START_CHILD)) {
        return portability::START_NO_PROCESS;
    }
    return system_calls.start_child(path, argv, input_fd, output_fd, close_fds, close_count, pid);
}

pid_t waitpid(pid_t pid, int* status, int options) {
    return fails_now(CALL_WAITPID) ? -1 : system_calls.waitpid(pid, status, options);
}

int mkdir(const char* path, mode_t mode) {
    return fails_now(CALL_MKDIR) ? -1 : system_calls.mkdir(path, mode);
}

int openat(int dir, const char* name, int flags, mode_t mode) {
    return fails_now(CALL_OPENAT) ? -1 : system_calls.openat(dir, name, flags, mode);
}

int fsync(int fd) { return fails_now(CALL_FSYNC) ? -1 : system_calls.fsync(fd); }

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return fails_now(CALL_RENAMEAT) ? -1 : system_calls.renameat(from_dir, from, to_dir, to);
}

int gettimeofday(struct timeval* tv, void* zone) {
    return fails_now(CALL_GETTIMEOFDAY) ? -1 : system_calls.gettimeofday(tv, zone);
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
