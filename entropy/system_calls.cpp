// SPDX-License-Identifier: ISC
#include "entropy/system_calls.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "portability/file_calls.h"
#include "portability/memory_calls.h"
#include "portability/path_map.h"
#include "portability/process_calls.h"
#include "portability/select.h"
#include "portability/user_db.h"

namespace entropy {

static_assert(START_NO_PROCESS == portability::START_NO_PROCESS &&
              START_NO_PROGRAM == portability::START_NO_PROGRAM);
static_assert(MAPPED_PATH_SIZE == portability::MAPPED_PATH_SIZE);

namespace {

int open_unix(const char* path, int flags, mode_t mode) {
    return portability::unix_open(path, flags, mode);
}

int open_at(int dir, const char* name, int flags, mode_t mode) {
    return ::openat(dir, name, flags, mode);
}

int descriptor_flags(int fd) { return ::fcntl(fd, F_GETFD); }

bool started_by_provider() { return ::getenv(PROVIDER_HELPER_MARK) != nullptr; }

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

// Every entry by name, so that two entries of one type cannot change places
// unseen; the diagnostic makes a missing one an error in every build.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-field-initializers"
constexpr SystemCalls REAL_CALLS = {
    .open_unix = open_unix,
    .open_mapped = portability::mapped_open,
    .openat = open_at,
    .mkstempat = portability::unix_mkstempat,
    .fdopen = ::fdopen,
    .fclose = ::fclose,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .faccessat = ::faccessat,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .mkdir_mapped = portability::mapped_mkdir,
    .map_unix_path = portability::map_unix_path_checked,
    .unlinkat = ::unlinkat,
    .renameat = ::renameat,
    .fsync = ::fsync,
    .read = ::read,
    .write = ::write,
    .close = ::close,
    .descriptor_flags = descriptor_flags,
    .isatty = ::isatty,
    .pipe = portability::unix_pipe,
    .wait_readable = portability::unix_wait_readable,
    .poll = ::poll,

    .start_child = portability::start_program,
    .child_ended = portability::child_ended,
    .waitpid = ::waitpid,
    .kill = ::kill,
    .sigaction = ::sigaction,
    .sigprocmask = ::sigprocmask,
    .raise = ::raise,

    .gettimeofday = time_of_day,
    .monotonic_usec = portability::monotonic_usec,
    .monotonic_nsec = portability::monotonic_nsec,
    .cpu_clock = std::clock,
    .nanosleep = ::nanosleep,
    .sched_yield = ::sched_yield,

    .posix_memalign = ::posix_memalign,
    .advise_huge_pages = portability::advise_huge_pages,

    .getuid = portability::getuid,
    .getpwuid = portability::getpwuid,

    .rand_add = RAND_add,
    .rand_bytes = RAND_bytes,
    .rand_status = RAND_status,
    .provider_add_builtin = OSSL_PROVIDER_add_builtin,
    .provider_try_load = OSSL_PROVIDER_try_load,
    .rand_set_seed_source_type = RAND_set_seed_source_type,
    .system_seed = draw_system_seed,

    .getpid = ::getpid,
    .getppid = ::getppid,
    .getgid = ::getgid,
    .geteuid = ::geteuid,
    .umask = ::umask,
    .made_from_template = portability::unix_mkstemp_name,
    .started_by_provider = started_by_provider,
    .exit_now = ::_exit,
};
#pragma GCC diagnostic pop

// A pending failure: the calls of the entry still to go before the one that
// fails (0: none pending), and the error number it fails with.
struct PendingFailure {
    int countdown;
    int error;
};
PendingFailure pending[SYSTEM_CALL_COUNT];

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

bool system_call_fails(SystemCall call) {
    PendingFailure& failure = pending[call];
    if (failure.countdown == 0 || --failure.countdown != 0) {
        return false;
    }
    errno = failure.error;
    return true;
}

namespace sys {

void exit_now(int status) {
    system_calls.exit_now(status);
    ::_exit(status);
}

}  // namespace sys

}  // namespace entropy
