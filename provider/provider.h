// SPDX-License-Identifier: ISC
// The module's state for one library context that loaded it: the settings
// of its configuration section and the core's error calls.
#pragma once

#include <openssl/core.h>
#include <openssl/core_dispatch.h>

namespace provider {

// The bound on one run of the helper when the configuration sets none.
inline constexpr int DEFAULT_TIMEOUT_SECONDS = 10;

struct ProviderContext {
    const OSSL_CORE_HANDLE* handle;
    OSSL_FUNC_core_new_error_fn* new_error;
    OSSL_FUNC_core_set_error_debug_fn* set_error_debug;
    OSSL_FUNC_core_vset_error_fn* vset_error;
    char* program;     // absolute path of the helper ("program =")
    int timeout_msec;  // bound on one run of it ("timeout =", in seconds)
    bool offers_rand;  // false in the helper's own process
};

// The module's reasons, as OpenSSL's error queue names them.
enum Reason : int {
    REASON_BAD_SETTING = 1,
    REASON_PARENT_GIVEN,
    REASON_NOT_INSTANTIATED,
    REASON_STRENGTH_TOO_HIGH,
    REASON_REQUEST_TOO_LARGE,
    REASON_NO_MEMORY,
    REASON_HELPER_NOT_STARTED,
    REASON_HELPER_FAILED,
    REASON_HELPER_SHORT,
    REASON_HELPER_LONG,
    REASON_HELPER_TIMED_OUT,
    REASON_HELPER_UNREADABLE,
};

// A dispatch table's function entry, its type checked against OpenSSL's
// type for the call: entry<OSSL_FUNC_rand_newctx_fn>(seed_new).
template <typename Function>
void (*entry(Function* function))(void) {
    return reinterpret_cast<void (*)(void)>(function);
}

// Puts an error with reason and a printf-style detail on the calling
// thread's error queue, through the core that loaded the module.
void raise_error(const ProviderContext* context, Reason reason, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace provider
