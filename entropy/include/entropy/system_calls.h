// SPDX-License-Identifier: ISC
// The one door from the entropy helper (and seedwell-check, which runs its
// commands) to the platform: every file, process, signal, clock and
// generator call, in one table that tests can change. An entry can be
// replaced by a function of the test's own, or its Nth call made to fail
// with a chosen error number. The modules make these calls only through the
// wrappers of sys below; this file's .cpp is the only one that reaches the C
// library or portability/ for them. A new call of these kinds gets an entry
// here, a wrapper and, when it can fail, a SystemCall name.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include <openssl/provider.h>

namespace entropy {

// The entries that can be made to fail, named for fail_system_call.
enum SystemCall : int {
    // Files and descriptors.
    CALL_OPEN,
    CALL_MAPPED_OPEN,
    CALL_OPENAT,
    CALL_MKSTEMPAT,
    CALL_FDOPEN,
    CALL_FSTAT,
    CALL_FSTATAT,
    CALL_FACCESSAT,
    CALL_MKDIR,
    CALL_UNLINKAT,
    CALL_RENAMEAT,
    CALL_FSYNC,
    CALL_READ,
    CALL_WRITE,
    CALL_CLOSE,
    CALL_DESCRIPTOR_FLAGS,
    CALL_ISATTY,
    CALL_PIPE,
    CALL_WAIT_READABLE,
    // Processes and signals.
    CALL_START_CHILD,
    CALL_CHILD_ENDED,
    CALL_WAITPID,
    CALL_KILL,
    CALL_SIGACTION,
    CALL_SIGPROCMASK,
    CALL_RAISE,
    // Clocks.
    CALL_GETTIMEOFDAY,
    CALL_MONOTONIC_USEC,
    CALL_MONOTONIC_NSEC,
    CALL_CPU_CLOCK,
    CALL_NANOSLEEP,
    CALL_SCHED_YIELD,
    // The generator.
    CALL_RAND_ADD,
    CALL_RAND_BYTES,
    CALL_RAND_STATUS,
    CALL_PROVIDER_ADD_BUILTIN,
    CALL_PROVIDER_TRY_LOAD,
    CALL_RAND_SET_SEED_SOURCE_TYPE,
    CALL_SYSTEM_SEED,
    SYSTEM_CALL_COUNT,
};

// One pointer per call; system_calls starts with the real calls. The calls
// take the shapes of their POSIX namesakes, except:
// - open takes a Unix path, which the path map maps (the
//   calls of portability/file_calls.h); mapped_open and mkdir take a path
//   that the map has already mapped; the rest take host paths.
// - mkstempat is portability::unix_mkstempat: a new file exclusively made
//   from the template's trailing X characters within the open directory.
// - descriptor_flags is fcntl(fd, F_GETFD); pipe is portability::unix_pipe
//   (both ends close-on-exec, the read end non-blocking); wait_readable is
//   portability::unix_wait_readable.
// - start_child is portability::start_program: path with argv in a process
//   group of its own, with an empty signal mask and default dispositions,
//   input_fd as standard input, output_fd as standard output and error and
//   the close_fds closed; 0 with *pid, or START_NO_PROCESS or
//   START_NO_PROGRAM with errno. child_ended is portability::child_ended.
// - monotonic_usec is the platform's monotonic clock in microseconds;
//   monotonic_nsec is its finest reading, in nanoseconds, which times the
//   jitter source's work (-1 when it cannot be read); cpu_clock is
//   std::clock.
// - getpid, getppid, getgid, geteuid, umask and exit_now (_exit) cannot
//   fail; they are in the table so that every such call goes one way.
// system_seed fills length bytes from OpenSSL's own system seed source
// ("SEED-SRC" of its default or base provider, never one that the
// configuration names), each byte full entropy; 1 when it gave them all, 0
// when the host has no working source.
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*mapped_open)(const char* mapped, int flags, mode_t mode);
    int (*openat)(int dir, const char* name, int flags, mode_t mode);
    int (*mkstempat)(int dir, char* name_template);
    std::FILE* (*fdopen)(int fd, const char* mode);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
    int (*faccessat)(int dir, const char* name, int mode, int flags);
    int (*mkdir)(const char* path, mode_t mode);
    int (*unlinkat)(int dir, const char* name, int flags);
    int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
    int (*fsync)(int fd);
    ssize_t (*read)(int fd, void* buffer, std::size_t n);
    ssize_t (*write)(int fd, const void* buffer, std::size_t n);
    int (*close)(int fd);
    int (*descriptor_flags)(int fd);
    int (*isatty)(int fd);
    int (*pipe)(int fds[2]);
    int (*wait_readable)(int fd, struct timeval* timeout);

    int (*start_child)(const char* path, char* const argv[], int input_fd, int output_fd,
                       const int* close_fds, int close_count, pid_t* pid);
    int (*child_ended)(pid_t pid);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*kill)(pid_t pid, int signal_number);
    int (*sigaction)(int signal_number, const struct sigaction* action, struct sigaction* old);
    int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
    int (*raise)(int signal_number);

    int (*gettimeofday)(struct timeval* tv, void* zone);
    std::int64_t (*monotonic_usec)();
    std::int64_t (*monotonic_nsec)();
    std::clock_t (*cpu_clock)();
    int (*nanosleep)(const struct timespec* pause, struct timespec* left);
    int (*sched_yield)();

    void (*rand_add)(const void* buffer, int length, double credit);
    int (*rand_bytes)(unsigned char* buffer, int length);
    int (*rand_status)();
    int (*provider_add_builtin)(OSSL_LIB_CTX* context, const char* name,
                                OSSL_provider_init_fn* init);
    OSSL_PROVIDER* (*provider_try_load)(OSSL_LIB_CTX* context, const char* name,
                                        int retain_fallbacks);
    int (*rand_set_seed_source_type)(OSSL_LIB_CTX* context, const char* name,
                                     const char* properties);
    int (*system_seed)(unsigned char* buffer, std::size_t length);

    pid_t (*getpid)();
    pid_t (*getppid)();
    gid_t (*getgid)();
    uid_t (*geteuid)();
    mode_t (*umask)(mode_t mask);
    void (*exit_now)(int status);
};
extern SystemCalls system_calls;

// Puts every real call back in the table and cancels every pending failure.
void restore_system_calls();

// Makes the nth call of the entry from now on (1 for the next one) fail
// once with errno set to error, without reaching the table's function; nth
// 0 cancels a pending failure. A call made to fail returns -1 (fdopen null,
// start_child START_NO_PROCESS, cpu_clock (clock_t)-1), except as said
// below.
void fail_system_call(SystemCall call, int nth, int error);

// The wrappers through which the helper makes the table's calls.
namespace sys {

[[nodiscard]] int open(const char* path, int flags, mode_t mode = 0);
[[nodiscard]] int mapped_open(const char* mapped, int flags, mode_t mode = 0);
[[nodiscard]] int openat(int dir, const char* name, int flags, mode_t mode);
[[nodiscard]] int mkstempat(int dir, char* name_template);
[[nodiscard]] std::FILE* fdopen(int fd, const char* mode);
[[nodiscard]] int fstat(int fd, struct stat* st);
[[nodiscard]] int fstatat(int dir, const char* name, struct stat* st, int flags);
[[nodiscard]] int faccessat(int dir, const char* name, int mode, int flags);
[[nodiscard]] int mkdir(const char* path, mode_t mode);
int unlinkat(int dir, const char* name, int flags);
[[nodiscard]] int renameat(int from_dir, const char* from, int to_dir, const char* to);
[[nodiscard]] int fsync(int fd);
// In the shape of support::TransferOp, for transfer_all.
[[nodiscard]] ssize_t read(int fd, void* buffer, std::size_t n);
[[nodiscard]] ssize_t write(int fd, void* buffer, std::size_t n);
int close(int fd);
[[nodiscard]] int descriptor_flags(int fd);
// 0 when made to fail: not a terminal.
[[nodiscard]] int isatty(int fd);
[[nodiscard]] int pipe(int fds[2]);
[[nodiscard]] int wait_readable(int fd, struct timeval* timeout);

[[nodiscard]] int start_child(const char* path, char* const argv[], int input_fd, int output_fd,
                              const int* close_fds, int close_count, pid_t* pid);
[[nodiscard]] int child_ended(pid_t pid);
[[nodiscard]] pid_t waitpid(pid_t pid, int* status, int options);
int kill(pid_t pid, int signal_number);
int sigaction(int signal_number, const struct sigaction* action, struct sigaction* old);
int sigprocmask(int how, const sigset_t* set, sigset_t* old);
int raise(int signal_number);

[[nodiscard]] int gettimeofday(struct timeval* tv, void* zone);
[[nodiscard]] std::int64_t monotonic_usec();
[[nodiscard]] std::int64_t monotonic_nsec();
[[nodiscard]] std::clock_t cpu_clock();
int nanosleep(const struct timespec* pause, struct timespec* left);
int sched_yield();

// Made to fail, nothing reaches the generator.
void rand_add(const void* buffer, int length, double credit);
// 0 when made to fail.
[[nodiscard]] int rand_bytes(unsigned char* buffer, int length);
// 0 when made to fail: not enough entropy.
[[nodiscard]] int rand_status();
// 0 when made to fail.
[[nodiscard]] int provider_add_builtin(OSSL_LIB_CTX* context, const char* name,
                                       OSSL_provider_init_fn* init);
// Null when made to fail.
[[nodiscard]] OSSL_PROVIDER* provider_try_load(OSSL_LIB_CTX* context, const char* name,
                                               int retain_fallbacks);
// 0 when made to fail.
[[nodiscard]] int rand_set_seed_source_type(OSSL_LIB_CTX* context, const char* name,
                                            const char* properties);
// 0 when made to fail: no system source.
[[nodiscard]] int system_seed(unsigned char* buffer, std::size_t length);

[[nodiscard]] pid_t getpid();
[[nodiscard]] pid_t getppid();
[[nodiscard]] gid_t getgid();
[[nodiscard]] uid_t geteuid();
mode_t umask(mode_t mask);
[[noreturn]] void exit_now(int status);

}  // namespace sys

}  // namespace entropy
