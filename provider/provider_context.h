// SPDX-License-Identifier: ISC
// What the module keeps for one library context that loaded it, shared by
// the entry point and the seed source: the core's error calls and the
// settings of the provider's section; and the module's error reasons.
#pragma once

#include <openssl/core.h>
#include <openssl/core_dispatch.h>

#include "settings.h"

namespace provider {

struct ProviderContext {
    const OSSL_CORE_HANDLE* handle;
    OSSL_FUNC_core_new_error_fn* new_error;
    OSSL_FUNC_core_set_error_debug_fn* set_error_debug;
    OSSL_FUNC_core_vset_error_fn* vset_error;
    Settings settings;
    // Why the section's settings were refused; empty when they hold. The
    // seed source then runs no helper and says this instead.
    char refusal[320];
    bool offers_rand;  // false in the helper's own process
    // Where OpenSSL's own system seed source is fetched: the library
    // context that loaded the module when that is OpenSSL's default one,
    // otherwise a child of it, which the module owns; null where there is
    // none to be had.
    OSSL_LIB_CTX* library;
    OSSL_LIB_CTX* child;
    // Seeds served so far by that source and by runs of the helper, for
    // the parameters SEEDS_FROM_SYSTEM and SEEDS_FROM_SEEDWELL; updated
    // atomically, since any thread may seed.
    unsigned int system_seeds;
    unsigned int seedwell_seeds;
};

// The module's own parameters, which OSSL_PROVIDER_get_params reads: how
// many seeds the host's system source served, and how many runs of the
// helper.
inline constexpr char SEEDS_FROM_SYSTEM[] = "system-seeds";
inline constexpr char SEEDS_FROM_SEEDWELL[] = "seedwell-seeds";

// The module's reasons, as OpenSSL's error queue names them; the entry
// point gives each its text.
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
    REASON_LAST = REASON_HELPER_UNREADABLE,
};

// A dispatch table's function entry, its type checked against OpenSSL's
// type for the call: entry<OSSL_FUNC_rand_newctx_fn>(seed_new).
template <typename Function>
void (*entry(Function* function))(void) {
    return reinterpret_cast<void (*)(void)>(function);
}

// Puts an error with reason and a printf-style detail on the calling
// thread's error queue through the core that loaded the module, with the
// place in the source that raised it; nothing where the core offers no
// error calls. Called through RAISE_ERROR.
void raise_error_at(const ProviderContext* context, const char* file, int line,
                    const char* function, Reason reason, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

}  // namespace provider

// raise_error_at from the calling place, as OpenSSL's ERR_raise_data names it.
#define RAISE_ERROR(context, reason, ...) \
    ::provider::raise_error_at((context), __FILE_NAME__, __LINE__, __func__, (reason), __VA_ARGS__)
