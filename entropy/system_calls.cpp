// SPDX-License-Identifier: ISC
#include "entropy/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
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
    OSSL_PROVIDER_add_builtin,
    OSSL_PROVIDER_try_load,
    RAND_set_seed_source_type,
    draw_system_seed,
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

}  // namespace sys

}  // namespace entropy
