// SPDX-License-Identifier: ISC
// The one door from the entropy helper (and seedwell-check, which runs its
// commands) to the platform: every file, process, signal, clock, memory,
// user-database and generator call, in one table that tests can change. An
// entry can be replaced by a function of the test's own, or its Nth call made
// to fail with a chosen error number. The modules make these calls only
// through the wrappers of sys below. The door is a library of its own: its
// .cpp is the only file of entropy/ and check/ that reaches the C library or
// portability/ for them, portability/ is its private dependency, and
// scripts/check-layers names any such call made elsewhere.
//
// A new call is four named edits: its entry in SystemCalls, in its group; a
// CALL_ name when it can fail; its wrapper in sys, which says what the call
// returns when made to fail; and its real call in system_calls.cpp's
// REAL_CALLS, which names every entry (a missing one does not compile).
// SystemCallsTest.EveryEntryCanBeMadeToFail then wants a row for the name.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include <openssl/provider.h>

namespace entropy {

// start_child's results besides 0. No process could be made (the host
// lacked processes or memory):
inline constexpr int START_NO_PROCESS = -1;
// A process was made but could not run the program; it has ended and is
// reaped, so there is nothing to wait for:
inline constexpr int START_NO_PROGRAM = -2;

// A buffer that holds any path that map_unix_path gives, terminator and all.
inline constexpr std::size_t MAPPED_PATH_SIZE = 261;

// The environment variable that the provider module sets for the seedwell
// it runs as its helper (provider/helper_run.h names it too, as the module
// may include nothing of the system).
inline constexpr char PROVIDER_HELPER_MARK[] = "SEEDWELL_PROVIDER_HELPER";

// The entries that can be made to fail, named for fail_system_call.
enum SystemCall : int {
    // Files and descriptors.
    CALL_OPEN_UNIX,
    CALL_OPEN_MAPPED,
    CALL_OPENAT,
    CALL_MKSTEMPAT,
    CALL_FDOPEN,
    CALL_FCLOSE,
    CALL_FSTAT,
    CALL_FSTATAT,
    CALL_FACCESSAT,
    CALL_FDOPENDIR,
    CALL_READDIR,
    CALL_MKDIR_MAPPED,
    CALL_MAP_UNIX_PATH,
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
    CALL_POLL,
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
    // Memory.
    CALL_POSIX_MEMALIGN,
    CALL_ADVISE_HUGE_PAGES,
    // The user database.
    CALL_GETPWUID,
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

// One pointer per call; system_calls starts with the real calls. An entry
// takes the shape of its POSIX namesake unless said here. A name ending in
// _unix takes a Unix path, which the path map maps; one ending in _mapped
// takes a path that map_unix_path has already mapped; the *at calls take a
// name within an open directory, and the rest take descriptors.
struct SystemCalls {
    int (*open_unix)(const char* path, int flags, mode_t mode);
    int (*open_mapped)(const char* mapped, int flags, mode_t mode);
    int (*openat)(int dir, const char* name, int flags, mode_t mode);
    // A new file exclusively made from the template's trailing X characters
    // within the open directory (mode 0600 less the creation mask,
    // write-only, close-on-exec); the template gets the name.
    int (*mkstempat)(int dir, char* name_template);
    std::FILE* (*fdopen)(int fd, const char* mode);
    int (*fclose)(std::FILE* stream);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
    int (*faccessat)(int dir, const char* name, int mode, int flags);
    // The directory listing of the open directory fd, which it takes over:
    // closedir closes fd too.
    DIR* (*fdopendir)(int fd);
    // The next entry, or null with errno unchanged at the end, or with
    // errno set on a failure.
    struct dirent* (*readdir)(DIR* listing);
    int (*closedir)(DIR* listing);
    int (*mkdir_mapped)(const char* mapped, mode_t mode);
    // Writes path as the host names it into out (MAPPED_PATH_SIZE bytes,
    // always terminated): 0, or -1 with ENAMETOOLONG when it does not fit.
    int (*map_unix_path)(const char* path, char* out);
    int (*unlinkat)(int dir, const char* name, int flags);
    int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
    int (*fsync)(int fd);
    ssize_t (*read)(int fd, void* buffer, std::size_t n);
    ssize_t (*write)(int fd, const void* buffer, std::size_t n);
    int (*close)(int fd);
    int (*descriptor_flags)(int fd);  // fcntl(fd, F_GETFD)
    int (*isatty)(int fd);
    // Both ends close-on-exec, the read end non-blocking.
    int (*pipe)(int fds[2]);
    // Waits at most *timeout for fd to become readable, whatever its number,
    // and leaves in *timeout the time not waited: 1 ready, 0 time out, -1.
    int (*wait_readable)(int fd, struct timeval* timeout);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeout_msec);

    // Starts path with argv in a process group of its own, with an empty
    // signal mask and default dispositions, input_fd as standard input,
    // output_fd as standard output and error and the close_fds closed: 0
    // with *pid, or START_NO_PROCESS or START_NO_PROGRAM with errno.
    int (*start_child)(const char* path, char* const argv[], int input_fd, int output_fd,
                       const int* close_fds, int close_count, pid_t* pid);
    // 1 when the child pid has ended, leaving its status to waitpid; 0 while
    // it runs; -1 with errno when it is no child of ours.
    int (*child_ended)(pid_t pid);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*kill)(pid_t pid, int signal_number);
    int (*sigaction)(int signal_number, const struct sigaction* action, struct sigaction* old);
    int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
    int (*raise)(int signal_number);

    int (*gettimeofday)(struct timeval* tv, void* zone);
    // Microseconds of the monotonic clock, from an arbitrary origin.
    std::int64_t (*monotonic_usec)();
    // Nanoseconds of the same clock at its finest, which times the jitter
    // source's pieces of work; -1 when it cannot be read.
    std::int64_t (*monotonic_nsec)();
    std::clock_t (*cpu_clock)();  // std::clock
    int (*nanosleep)(const struct timespec* pause, struct timespec* left);
    int (*sched_yield)();

    int (*posix_memalign)(void** block, std::size_t alignment, std::size_t size);
    // Advice that huge pages back the whole pages of the block; the block
    // works as well without. 0, or -1 with errno.
    int (*advise_huge_pages)(void* block, std::size_t size);

    // The user database answered by the security driver, as POSIX shapes it:
    // getuid is the driver's answer (0 without the driver, -1 after another
    // failure), and getpwuid's record is valid until the next lookup.
    uid_t (*getuid)();
    struct passwd* (*getpwuid)(uid_t uid);

    void (*rand_add)(const void* buffer, int length, double credit);
    int (*rand_bytes)(unsigned char* buffer, int length);
    int (*rand_status)();
    int (*provider_add_builtin)(OSSL_LIB_CTX* context, const char* name,
                                OSSL_provider_init_fn* init);
    OSSL_PROVIDER* (*provider_try_load)(OSSL_LIB_CTX* context, const char* name,
                                        int retain_fallbacks);
    int (*rand_set_seed_source_type)(OSSL_LIB_CTX* context, const char* name,
                                     const char* properties);
    // Fills length bytes from OpenSSL's own system seed source ("SEED-SRC"
    // of its default or base provider, never one that the configuration
    // names), each byte full entropy: 1 when it gave them all, 0 when the
    // host has no working source.
    int (*system_seed)(unsigned char* buffer, std::size_t length);

    // These cannot fail; they are in the table so that every such call goes
    // one way. geteuid is the host's: the identity that files are made as.
    // made_from_template is true when name is one that mkstempat may make
    // of name_template: the same text, but for its trailing X characters,
    // each of which became a character that mkstempat puts there.
    // started_by_provider is true when the provider module started this
    // run as its helper (PROVIDER_HELPER_MARK is set), in secure-execution
    // mode too: no path, program or setting flows from the mark.
    pid_t (*getpid)();
    pid_t (*getppid)();
    gid_t (*getgid)();
    uid_t (*geteuid)();
    mode_t (*umask)(mode_t mask);
    bool (*made_from_template)(const char* name, const char* name_template);
    bool (*started_by_provider)();
    void (*exit_now)(int status);  // _exit
};
extern SystemCalls system_calls;

// Puts every real call back in the table and cancels every pending failure.
void restore_system_calls();

// Makes the nth call of the entry from now on (1 for the next one) fail
// once with errno set to error, without reaching the table's function; nth
// 0 cancels a pending failure. What a call made to fail returns is its
// wrapper's business, below.
void fail_system_call(SystemCall call, int nth, int error);

// True when this call of the entry is the one made to fail, with errno then
// set to its error number; for the wrappers. Async-signal-safe, as the
// ending signals' handler makes its calls through the door too.
[[nodiscard]] bool system_call_fails(SystemCall call);

// The wrappers through which the helper makes the table's calls. Each
// returns what its entry returns, or when made to fail what it says.
namespace sys {

// -1 when made to fail.
[[nodiscard]] inline int open_unix(const char* path, int flags, mode_t mode = 0) {
    return system_call_fails(CALL_OPEN_UNIX) ? -1 : system_calls.open_unix(path, flags, mode);
}
[[nodiscard]] inline int open_mapped(const char* mapped, int flags, mode_t mode = 0) {
    return system_call_fails(CALL_OPEN_MAPPED) ? -1 : system_calls.open_mapped(mapped, flags, mode);
}
[[nodiscard]] inline int openat(int dir, const char* name, int flags, mode_t mode) {
    return system_call_fails(CALL_OPENAT) ? -1 : system_calls.openat(dir, name, flags, mode);
}
[[nodiscard]] inline int mkstempat(int dir, char* name_template) {
    return system_call_fails(CALL_MKSTEMPAT) ? -1 : system_calls.mkstempat(dir, name_template);
}
// Null when made to fail.
[[nodiscard]] inline std::FILE* fdopen(int fd, const char* mode) {
    return system_call_fails(CALL_FDOPEN) ? nullptr : system_calls.fdopen(fd, mode);
}
// EOF when made to fail, the stream left open.
inline int fclose(std::FILE* stream) {
    return system_call_fails(CALL_FCLOSE) ? EOF : system_calls.fclose(stream);
}
[[nodiscard]] inline int fstat(int fd, struct stat* st) {
    return system_call_fails(CALL_FSTAT) ? -1 : system_calls.fstat(fd, st);
}
[[nodiscard]] inline int fstatat(int dir, const char* name, struct stat* st, int flags) {
    return system_call_fails(CALL_FSTATAT) ? -1 : system_calls.fstatat(dir, name, st, flags);
}
[[nodiscard]] inline int faccessat(int dir, const char* name, int mode, int flags) {
    return system_call_fails(CALL_FACCESSAT) ? -1 : system_calls.faccessat(dir, name, mode, flags);
}
// Null when made to fail; fd stays open then.
[[nodiscard]] inline DIR* fdopendir(int fd) {
    return system_call_fails(CALL_FDOPENDIR) ? nullptr : system_calls.fdopendir(fd);
}
// Null with errno set when made to fail, as on a failed read.
[[nodiscard]] inline struct dirent* readdir(DIR* listing) {
    return system_call_fails(CALL_READDIR) ? nullptr : system_calls.readdir(listing);
}
inline int closedir(DIR* listing) { return system_calls.closedir(listing); }
[[nodiscard]] inline int mkdir_mapped(const char* mapped, mode_t mode) {
    return system_call_fails(CALL_MKDIR_MAPPED) ? -1 : system_calls.mkdir_mapped(mapped, mode);
}
// -1 when made to fail, out then the empty path.
[[nodiscard]] inline int map_unix_path(const char* path, char out[MAPPED_PATH_SIZE]) {
    if (system_call_fails(CALL_MAP_UNIX_PATH)) {
        out[0] = '\0';
        return -1;
    }
    return system_calls.map_unix_path(path, out);
}
inline int unlinkat(int dir, const char* name, int flags) {
    return system_call_fails(CALL_UNLINKAT) ? -1 : system_calls.unlinkat(dir, name, flags);
}
[[nodiscard]] inline int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return system_call_fails(CALL_RENAMEAT) ? -1
                                            : system_calls.renameat(from_dir, from, to_dir, to);
}
[[nodiscard]] inline int fsync(int fd) {
    return system_call_fails(CALL_FSYNC) ? -1 : system_calls.fsync(fd);
}
[[nodiscard]] inline ssize_t read(int fd, void* buffer, std::size_t n) {
    return system_call_fails(CALL_READ) ? -1 : system_calls.read(fd, buffer, n);
}
[[nodiscard]] inline ssize_t write(int fd, const void* buffer, std::size_t n) {
    return system_call_fails(CALL_WRITE) ? -1 : system_calls.write(fd, buffer, n);
}
// Leaves errno as the caller had it, made to fail or not, so that a
// descriptor closed on a failure path never hides the failure's cause:
// 0, or -1 when the descriptor could not be closed.
inline int close(int fd) {
    const int kept = errno;
    const int result = system_call_fails(CALL_CLOSE) ? -1 : system_calls.close(fd);
    errno = kept;
    return result;
}
[[nodiscard]] inline int descriptor_flags(int fd) {
    return system_call_fails(CALL_DESCRIPTOR_FLAGS) ? -1 : system_calls.descriptor_flags(fd);
}
// 0 when made to fail: not a terminal.
[[nodiscard]] inline int isatty(int fd) {
    return system_call_fails(CALL_ISATTY) ? 0 : system_calls.isatty(fd);
}
[[nodiscard]] inline int pipe(int fds[2]) {
    return system_call_fails(CALL_PIPE) ? -1 : system_calls.pipe(fds);
}
[[nodiscard]] inline int wait_readable(int fd, struct timeval* timeout) {
    return system_call_fails(CALL_WAIT_READABLE) ? -1 : system_calls.wait_readable(fd, timeout);
}
[[nodiscard]] inline int poll(struct pollfd* fds, nfds_t count, int timeout_msec) {
    return system_call_fails(CALL_POLL) ? -1 : system_calls.poll(fds, count, timeout_msec);
}

// START_NO_PROCESS when made to fail.
[[nodiscard]] inline int start_child(const char* path, char* const argv[], int input_fd,
                                     int output_fd, const int* close_fds, int close_count,
                                     pid_t* pid) {
    return system_call_fails(CALL_START_CHILD)
               ? START_NO_PROCESS
               : system_calls.start_child(path, argv, input_fd, output_fd, close_fds, close_count,
                                          pid);
}
[[nodiscard]] inline int child_ended(pid_t pid) {
    return system_call_fails(CALL_CHILD_ENDED) ? -1 : system_calls.child_ended(pid);
}
[[nodiscard]] inline pid_t waitpid(pid_t pid, int* status, int options) {
    return system_call_fails(CALL_WAITPID) ? -1 : system_calls.waitpid(pid, status, options);
}
inline int kill(pid_t pid, int signal_number) {
    return system_call_fails(CALL_KILL) ? -1 : system_calls.kill(pid, signal_number);
}
inline int sigaction(int signal_number, const struct sigaction* action, struct sigaction* old) {
    return system_call_fails(CALL_SIGACTION) ? -1
                                             : system_calls.sigaction(signal_number, action, old);
}
inline int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    return system_call_fails(CALL_SIGPROCMASK) ? -1 : system_calls.sigprocmask(how, set, old);
}
inline int raise(int signal_number) {
    return system_call_fails(CALL_RAISE) ? -1 : system_calls.raise(signal_number);
}

[[nodiscard]] inline int gettimeofday(struct timeval* tv, void* zone) {
    return system_call_fails(CALL_GETTIMEOFDAY) ? -1 : system_calls.gettimeofday(tv, zone);
}
[[nodiscard]] inline std::int64_t monotonic_usec() {
    return system_call_fails(CALL_MONOTONIC_USEC) ? -1 : system_calls.monotonic_usec();
}
[[nodiscard]] inline std::int64_t monotonic_nsec() {
    return system_call_fails(CALL_MONOTONIC_NSEC) ? -1 : system_calls.monotonic_nsec();
}
// (clock_t)-1 when made to fail.
[[nodiscard]] inline std::clock_t cpu_clock() {
    return system_call_fails(CALL_CPU_CLOCK) ? static_cast<std::clock_t>(-1)
                                             : system_calls.cpu_clock();
}
inline int nanosleep(const struct timespec* pause, struct timespec* left) {
    return system_call_fails(CALL_NANOSLEEP) ? -1 : system_calls.nanosleep(pause, left);
}
inline int sched_yield() {
    return system_call_fails(CALL_SCHED_YIELD) ? -1 : system_calls.sched_yield();
}

// The error number when made to fail, as posix_memalign returns its own.
[[nodiscard]] inline int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    return system_call_fails(CALL_POSIX_MEMALIGN)
               ? errno
               : system_calls.posix_memalign(block, alignment, size);
}
inline int advise_huge_pages(void* block, std::size_t size) {
    return system_call_fails(CALL_ADVISE_HUGE_PAGES) ? -1
                                                     : system_calls.advise_huge_pages(block, size);
}

[[nodiscard]] inline uid_t getuid() { return system_calls.getuid(); }
// Null when made to fail.
[[nodiscard]] inline struct passwd* getpwuid(uid_t uid) {
    return system_call_fails(CALL_GETPWUID) ? nullptr : system_calls.getpwuid(uid);
}

// Made to fail, nothing reaches the generator.
inline void rand_add(const void* buffer, int length, double credit) {
    if (!system_call_fails(CALL_RAND_ADD)) {
        system_calls.rand_add(buffer, length, credit);
    }
}
// 0 when made to fail.
[[nodiscard]] inline int rand_bytes(unsigned char* buffer, int length) {
    return system_call_fails(CALL_RAND_BYTES) ? 0 : system_calls.rand_bytes(buffer, length);
}
// 0 when made to fail: not enough entropy.
[[nodiscard]] inline int rand_status() {
    return system_call_fails(CALL_RAND_STATUS) ? 0 : system_calls.rand_status();
}
// 0 when made to fail.
[[nodiscard]] inline int provider_add_builtin(OSSL_LIB_CTX* context, const char* name,
                                              OSSL_provider_init_fn* init) {
    return system_call_fails(CALL_PROVIDER_ADD_BUILTIN)
               ? 0
               : system_calls.provider_add_builtin(context, name, init);
}
// Null when made to fail.
[[nodiscard]] inline OSSL_PROVIDER* provider_try_load(OSSL_LIB_CTX* context, const char* name,
                                                      int retain_fallbacks) {
    return system_call_fails(CALL_PROVIDER_TRY_LOAD)
               ? nullptr
               : system_calls.provider_try_load(context, name, retain_fallbacks);
}
// 0 when made to fail.
[[nodiscard]] inline int rand_set_seed_source_type(OSSL_LIB_CTX* context, const char* name,
                                                   const char* properties) {
    return system_call_fails(CALL_RAND_SET_SEED_SOURCE_TYPE)
               ? 0
               : system_calls.rand_set_seed_source_type(context, name, properties);
}
// 0 when made to fail: no system source.
[[nodiscard]] inline int system_seed(unsigned char* buffer, std::size_t length) {
    return system_call_fails(CALL_SYSTEM_SEED) ? 0 : system_calls.system_seed(buffer, length);
}

[[nodiscard]] inline pid_t getpid() { return system_calls.getpid(); }
[[nodiscard]] inline pid_t getppid() { return system_calls.getppid(); }
[[nodiscard]] inline gid_t getgid() { return system_calls.getgid(); }
[[nodiscard]] inline uid_t geteuid() { return system_calls.geteuid(); }
inline mode_t umask(mode_t mask) { return system_calls.umask(mask); }
[[nodiscard]] inline bool made_from_template(const char* name, const char* name_template) {
    return system_calls.made_from_template(name, name_template);
}
[[nodiscard]] inline bool started_by_provider() { return system_calls.started_by_provider(); }
// A replaced entry that returns still ends the process.
[[noreturn]] void exit_now(int status);

}  // namespace sys

}  // namespace entropy
