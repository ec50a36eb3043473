// SPDX-License-Identifier: ISC
// The system and generator calls of the entropy helper, in one table that
// tests can change: an entry replaced by a function of the test's own, or
// the Nth call of an entry made to fail with a chosen error number. The
// helper's modules make these calls only through the wrappers of sys below.
#pragma once

#include <cstddef>
#include <sys/time.h>
#include <sys/types.h>

#include <openssl/provider.h>

namespace entropy {

// The entries of the table, named for fail_system_call.
enum SystemCall : int {
    CALL_START_CHILD,
    CALL_WAITPID,
    CALL_MKDIR,
    CALL_OPENAT,
    CALL_FSYNC,
    CALL_RENAMEAT,
    CALL_GETTIMEOFDAY,
    CALL_RAND_ADD,
    CALL_RAND_BYTES,
    CALL_RAND_STATUS,
    CALL_PROVIDER_ADD_BUILTIN,
    CALL_PROVIDER_TRY_LOAD,
    CALL_RAND_SET_SEED_SOURCE_TYPE,
    CALL_SYSTEM_SEED,
    SYSTEM_CALL_COUNT,
};

// One pointer per entry; system_calls starts with the real calls.
// start_child is portability::start_program (portability/process_calls.h):
// it starts path with argv in a process group of its own, with an empty
// signal mask and default dispositions, input_fd as standard input,
// output_fd as standard output and error and the close_fds closed; 0 with
// *pid, or START_NO_PROCESS or START_NO_PROGRAM with errno.
// mkdir takes a path that the path map has already mapped; openat's mode
// counts when its flags ask for one.
// system_seed fills length bytes from OpenSSL's own system seed source
// ("SEED-SRC" of its default or base provider, never one that the
// configuration names), each byte full entropy; 1 when it gave them all, 0
// when the host has no working source.
struct SystemCalls {
    int (*start_child)(const char* path, char* const argv[], int input_fd, int output_fd,
                       const int* close_fds, int close_count, pid_t* pid);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*mkdir)(const char* path, mode_t mode);
    int (*openat)(int dir, const char* name, int flags, mode_t mode);
    int (*fsync)(int fd);
    int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
    int (*gettimeofday)(struct timeval* tv, void* zone);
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
};
extern SystemCalls system_calls;

// Puts every real call back in the table and cancels every pending failure.
void restore_system_calls();

// Makes the nth call of the entry from now on (1 for the next one) fail
// once with errno set to error, without reaching the table's function; nth
// 0 cancels a pending failure. Each wrapper below says what it returns
// then.
void fail_system_call(SystemCall call, int nth, int error);

// The wrappers through which the helper makes the table's calls.
namespace sys {

// START_NO_PROCESS when made to fail.
[[nodiscard]] int start_child(const char* path, char* const argv[], int input_fd, int output_fd,
                              const int* close_fds, int close_count, pid_t* pid);
// -1 when made to fail.
[[nodiscard]] pid_t waitpid(pid_t pid, int* status, int options);
[[nodiscard]] int mkdir(const char* path, mode_t mode);
[[nodiscard]] int openat(int dir, const char* name, int flags, mode_t mode);
[[nodiscard]] int fsync(int fd);
[[nodiscard]] int renameat(int from_dir, const char* from, int to_dir, const char* to);
[[nodiscard]] int gettimeofday(struct timeval* tv, void* zone);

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

}  // namespace sys

}  // namespace entropy
