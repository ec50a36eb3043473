// SPDX-License-Identifier: ISC
#include "entropy/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "portability/file_calls.h"
#include "portability/process_calls.h"
#include "portability/select.h"

namespace entropy {

namespace {

int open_unix(const char* path, int flags, mode_t mode) {
    return portability::unix_open(path, flags, mode);
}

int open_at(int dir, const char* name, int flags, mode_t mode) {
    return ::openat(dir, name, flags, mode);
}

ssize_t write_fd(int fd, const void* buffer, std::size_t n) { return ::write(fd, buffer, n); }

int descriptor_flags(int fd) { return ::fcntl(fd, F_GETFD); }

int time_of_day(struct timeval* tv, void* zone) {
    return ::gettimeofday(tv, static_cast<struct timezone*>(zone));
}

// OpenSSL's built-in system seed sources, by provider: a name that a
// configuration gives its own source can never be taken for one of them.
constexpr const char* SYSTEM_SEED_PROPERTIES[] = {"provider=default", "provider=base"};

// A missing source leaves nothing on OpenSSL's error queue: its absence is
// an answer, not a fault.
int draw_system_seed(unsigned char* buffer, std::size_t length) {
    ERR_set_mark();
    int drawn = 0;
    for (const char* properties : SYSTEM_SEED_PROPERTIES) {
        EVP_RAND* source = EVP_RAND_fetch(nullptr, "SEED-SRC", properties);
        if (source == nullptr) {
            continue;
        }
        EVP_RAND_CTX* context = EVP_RAND_CTX_new(source, nullptr);
        EVP_RAND_free(source);
        const auto strength = static_cast<unsigned int>(length * 8);
        drawn = context != nullptr && EVP_RAND_instantiate(context, 0, 0, nullptr, 0, nullptr) &&
                EVP_RAND_generate(context, buffer, length, strength, 0, nullptr, 0);
        EVP_RAND_CTX_free(context);
        break;
    }
    ERR_pop_to_mark();
    return drawn;
}

constexpr SystemCalls REAL_CALLS = {
    open_unix,
    portability::mapped_open,
    open_at,
    portability::unix_mkstempat,
    ::fdopen,
    ::fstat,
    ::fstatat,
    ::faccessat,
    portability::mapped_mkdir,
    ::unlinkat,
    ::renameat,
    ::fsync,
    ::read,
    write_fd,
    ::close,
    descriptor_flags,
    ::isatty,
    portability::unix_pipe,
    portability::unix_wait_readable,

    portability::start_program,
    portability::child_ended,
    ::waitpid,
    ::kill,
    ::sigaction,
    ::sigprocmask,
    ::raise,

    time_of_day,
    portability::monotonic_usec,
    portability::monotonic_nsec,
    std::clock,
    ::nanosleep,
    ::sched_yield,

    RAND_add,
    RAND_bytes,
    RAND_status,
    OSSL_PROVIDER_add_builtin,
    OSSL_PROVIDER_try_load,
    RAND_set_seed_source_type,
    draw_system_seed,

    ::getpid,
    ::getppid,
    ::getgid,
    ::geteuid,
    ::umask,
    ::_exit,
};

// A pending failure: the calls of the entry still to go before the one that
// fails (0: none pending), and the error number it fails with.
struct PendingFailure {
    int countdown;
    int error;
};
PendingFailure pending[SYSTEM_CALL_COUNT];

// True when this call of the entry is the one made to fail; errno is then
// its error number. Async-signal-safe, as the ending signals' handler makes
// its calls through the door too.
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

int open(const char* path, int flags, mode_t mode) {
    return fails_now(CALL_OPEN) ? -1 : system_calls.open(path, flags, mode);
}

int mapped_open(const char* mapped, int flags, mode_t mode) {
    return fails_now(CALL_MAPPED_OPEN) ? -1 : system_calls.mapped_open(mapped, flags, mode);
}

int openat(int dir, const char* name, int flags, mode_t mode) {
    return fails_now(CALL_OPENAT) ? -1 : system_calls.openat(dir, name, flags, mode);
}

int mkstempat(int dir, char* name_template) {
    return fails_now(CALL_MKSTEMPAT) ? -1 : system_calls.mkstempat(dir, name_template);
}

std::FILE* fdopen(int fd, const char* mode) {
    return fails_now(CALL_FDOPEN) ? nullptr : system_calls.fdopen(fd, mode);
}

int fstat(int fd, struct stat* st) {
    return fails_now(CALL_FSTAT) ? -1 : system_calls.fstat(fd, st);
}

int fstatat(int dir, const char* name, struct stat* st, int flags) {
    return fails_now(CALL_FSTATAT) ? -1 : system_calls.fstatat(dir, name, st, flags);
}

int faccessat(int dir, const char* name, int mode, int flags) {
    return fails_now(CALL_FACCESSAT) ? -1 : system_calls.faccessat(dir, name, mode, flags);
}

int mkdir(const char* path, mode_t mode) {
    return fails_now(CALL_MKDIR) ? -1 : system_calls.mkdir(path, mode);
}

int unlinkat(int dir, const char* name, int flags) {
    return fails_now(CALL_UNLINKAT) ? -1 : system_calls.unlinkat(dir, name, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return fails_now(CALL_RENAMEAT) ? -1 : system_calls.renameat(from_dir, from, to_dir, to);
}

int fsync(int fd) { return fails_now(CALL_FSYNC) ? -1 : system_calls.fsync(fd); }

ssize_t read(int fd, void* buffer, std::size_t n) {
    return fails_now(CALL_READ) ? -1 : system_calls.read(fd, buffer, n);
}

ssize_t write(int fd, void* buffer, std::size_t n) {
    return fails_now(CALL_WRITE) ? -1 : system_calls.write(fd, buffer, n);
}

int close(int fd) { return fails_now(CALL_CLOSE) ? -1 : system_calls.close(fd); }

int descriptor_flags(int fd) {
    return fails_now(CALL_DESCRIPTOR_FLAGS) ? -1 : system_calls.descriptor_flags(fd);
}

int isatty(int fd) { return fails_now(CALL_ISATTY) ? 0 : system_calls.isatty(fd); }

int pipe(int fds[2]) { return fails_now(CALL_PIPE) ? -1 : system_calls.pipe(fds); }

int wait_readable(int fd, struct timeval* timeout) {
    return fails_now(CALL_WAIT_READABLE) ? -1 : system_calls.wait_readable(fd, timeout);
}

int start_child(const char* path, char* const argv[], int input_fd, int output_fd,
                const int* close_fds, int close_count, pid_t* pid) {
    if (fails_now(CALL_START_CHILD)) {
        return portability::START_NO_PROCESS;
    }
    return system_calls.start_child(path, argv, input_fd, output_fd, close_fds, close_count, pid);
}

int child_ended(pid_t pid) {
    return fails_now(CALL_CHILD_ENDED) ? -1 : system_calls.child_ended(pid);
}

pid_t waitpid(pid_t pid, int* status, int options) {
    return fails_now(CALL_WAITPID) ? -1 : system_calls.waitpid(pid, status, options);
}

int kill(pid_t pid, int signal_number) {
    return fails_now(CALL_KILL) ? -1 : system_calls.kill(pid, signal_number);
}

int sigaction(int signal_number, const struct sigaction* action, struct sigaction* old) {
    return fails_now(CALL_SIGACTION) ? -1 : system_calls.sigaction(signal_number, action, old);
}

int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    return fails_now(CALL_SIGPROCMASK) ? -1 : system_calls.sigprocmask(how, set, old);
}

int raise(int signal_number) {
    return fails_now(CALL_RAISE) ? -1 : system_calls.raise(signal_number);
}

int gettimeofday(struct timeval* tv, void* zone) {
    return fails_now(CALL_GETTIMEOFDAY) ? -1 : system_calls.gettimeofday(tv, zone);
}

std::int64_t monotonic_usec() {
    return fails_now(CALL_MONOTONIC_USEC) ? -1 : system_calls.monotonic_usec();
}

std::int64_t monotonic_nsec() {
    return fails_now(CALL_MONOTONIC_NSEC) ? -1 : system_calls.monotonic_nsec();
}

std::clock_t cpu_clock() {
    return fails_now(CALL_CPU_CLOCK) ? static_cast<std::clock_t>(-1) : system_calls.cpu_clock();
}

int nanosleep(const struct timespec* pause, struct timespec* left) {
    return fails_now(CALL_NANOSLEEP) ? -1 : system_calls.nanosleep(pause, left);
}

int sched_yield() { return fails_now(CALL_SCHED_YIELD) ? -1 : system_calls.sched_yield(); }

void rand_add(const void* buffer, int length, double credit) {
    if (!fails_now(CALL_RAND_ADD)) {
        system_calls.rand_add(buffer, length, credit);
    }
}

int rand_bytes(unsigned char* buffer, int length) {
    return fails_now(CALL_RAND_BYTES) ? 0 : system_calls.rand_bytes(buffer, length);
}

int rand_status() { return fails_now(CALL_RAND_STATUS) ? 0 : system_calls.rand_status(); }

int provider_add_builtin(OSSL_LIB_CTX* context, const char* name, OSSL_provider_init_fn* init) {
    return fails_now(CALL_PROVIDER_ADD_BUILTIN)
               ? 0
               : system_calls.provider_add_builtin(context, name, init);
}

OSSL_PROVIDER* provider_try_load(OSSL_LIB_CTX* context, const char* name, int retain_fallbacks) {
    return fails_now(CALL_PROVIDER_TRY_LOAD)
               ? nullptr
               : system_calls.provider_try_load(context, name, retain_fallbacks);
}

int rand_set_seed_source_type(OSSL_LIB_CTX* context, const char* name, const char* properties) {
    return fails_now(CALL_RAND_SET_SEED_SOURCE_TYPE)
               ? 0
               : system_calls.rand_set_seed_source_type(context, name, properties);
}

int system_seed(unsigned char* buffer, std::size_t length) {
    return fails_now(CALL_SYSTEM_SEED) ? 0 : system_calls.system_seed(buffer, length);
}

pid_t getpid() { return system_calls.getpid(); }

pid_t getppid() { return system_calls.getppid(); }

gid_t getgid() { return system_calls.getgid(); }

uid_t geteuid() { return system_calls.geteuid(); }

mode_t umask(mode_t mask) { return system_calls.umask(mask); }

void exit_now(int status) {
    system_calls.exit_now(status);
    // A replaced entry that returns still ends the process.
    ::_exit(status);
}

}  // namespace sys

}  // namespace entropy
