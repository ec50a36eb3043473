// SPDX-License-Identifier: ISC
// The module's entry point: the core's calls taken, the settings read, and
// the operations, parameters and reasons offered. Each library context that
// loads the module gets its own ProviderContext; nothing is shared between
// contexts, so any number of them may seed at once.
#include <stdlib.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

#include "helper_run.h"
#include "provider_context.h"
#include "seed_source.h"
#include "settings.h"

namespace provider {
namespace {

constexpr char PROVIDER_NAME[] = "seedwell";

constexpr OSSL_ALGORITHM RANDS[] = {
    {"SEEDWELL", "provider=seedwell", seed_source_functions,
     "a seed source that runs the seedwell program"},
    {nullptr, nullptr, nullptr, nullptr},
};

constexpr OSSL_ITEM reason(Reason id, const char* text) {
    return {static_cast<unsigned int>(id), const_cast<char*>(text)};
}

constexpr OSSL_ITEM REASON_STRINGS[] = {
    reason(REASON_BAD_SETTING, "bad setting in the provider's configuration section"),
    reason(REASON_PARENT_GIVEN, "seed source given a parent"),
    reason(REASON_NOT_INSTANTIATED, "seed source not instantiated"),
    reason(REASON_STRENGTH_TOO_HIGH, "strength asked beyond seedwell's"),
    reason(REASON_REQUEST_TOO_LARGE, "seed request out of range"),
    reason(REASON_NO_MEMORY, "out of memory"),
    reason(REASON_HELPER_NOT_STARTED, "seedwell could not be started"),
    reason(REASON_HELPER_FAILED, "seedwell failed"),
    reason(REASON_HELPER_SHORT, "seedwell gave fewer bytes than asked"),
    reason(REASON_HELPER_LONG, "seedwell gave more bytes than asked"),
    reason(REASON_HELPER_TIMED_OUT, "seedwell took too long"),
    reason(REASON_HELPER_UNREADABLE, "seedwell's output could not be read"),
    {0, nullptr},
};
static_assert(sizeof REASON_STRINGS / sizeof REASON_STRINGS[0] == REASON_LAST + 1,
              "every reason has its text");

void teardown(void* provctx) {
    ProviderContext* context = static_cast<ProviderContext*>(provctx);
    OSSL_LIB_CTX_free(context->child);
    OPENSSL_free(context);
}

const OSSL_ALGORITHM* query_operation(void* provctx, int operation_id, int* no_cache) {
    const ProviderContext* context = static_cast<const ProviderContext*>(provctx);
    *no_cache = 0;
    return operation_id == OSSL_OP_RAND && context->offers_rand ? RANDS : nullptr;
}

const OSSL_ITEM* get_reason_strings(void*) { return REASON_STRINGS; }

const OSSL_PARAM* gettable_params(void*) {
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_NAME, nullptr, 0),
        OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_VERSION, nullptr, 0),
        OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_BUILDINFO, nullptr, 0),
        OSSL_PARAM_int(OSSL_PROV_PARAM_STATUS, nullptr),
        OSSL_PARAM_uint(SEEDS_FROM_SYSTEM, nullptr),
        OSSL_PARAM_uint(SEEDS_FROM_SEEDWELL, nullptr),
        OSSL_PARAM_utf8_ptr(SETTINGS_REFUSAL, nullptr, 0),
        OSSL_PARAM_END,
    };
    return gettable;
}

// The status is 0 while the settings are refused, which `openssl list
// -providers` shows as inactive.
int get_params(void* provctx, OSSL_PARAM params[]) {
    const ProviderContext* context = static_cast<const ProviderContext*>(provctx);
    OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_NAME);
    if (p != nullptr && !OSSL_PARAM_set_utf8_ptr(p, PROVIDER_NAME)) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_VERSION);
    if (p != nullptr && !OSSL_PARAM_set_utf8_ptr(p, SEEDWELL_VERSION)) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_BUILDINFO);
    if (p != nullptr && !OSSL_PARAM_set_utf8_ptr(p, SEEDWELL_VERSION)) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_STATUS);
    if (p != nullptr && !OSSL_PARAM_set_int(p, context->refusal[0] == '\0')) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, SEEDS_FROM_SYSTEM);
    if (p != nullptr &&
        !OSSL_PARAM_set_uint(p, __atomic_load_n(&context->system_seeds, __ATOMIC_RELAXED))) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, SEEDS_FROM_SEEDWELL);
    if (p != nullptr &&
        !OSSL_PARAM_set_uint(p, __atomic_load_n(&context->seedwell_seeds, __ATOMIC_RELAXED))) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, SETTINGS_REFUSAL);
    if (p != nullptr && !OSSL_PARAM_set_utf8_ptr(p, context->refusal)) {
        return 0;
    }
    return 1;
}

const OSSL_DISPATCH PROVIDER_FUNCTIONS[] = {
    {OSSL_FUNC_PROVIDER_TEARDOWN, entry<OSSL_FUNC_provider_teardown_fn>(teardown)},
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION,
     entry<OSSL_FUNC_provider_query_operation_fn>(query_operation)},
    {OSSL_FUNC_PROVIDER_GET_REASON_STRINGS,
     entry<OSSL_FUNC_provider_get_reason_strings_fn>(get_reason_strings)},
    {OSSL_FUNC_PROVIDER_GETTABLE_PARAMS,
     entry<OSSL_FUNC_provider_gettable_params_fn>(gettable_params)},
    {OSSL_FUNC_PROVIDER_GET_PARAMS, entry<OSSL_FUNC_provider_get_params_fn>(get_params)},
    {0, nullptr},
};

// The core's calls that only the entry point uses.
struct CoreCalls {
    OSSL_FUNC_core_get_params_fn* get_params;
    OSSL_FUNC_core_get_libctx_fn* get_libctx;
};

// Takes the core's calls that the module uses, through OpenSSL's typed
// accessors: the error calls into context, the rest into the result (null
// where the core offers one not).
CoreCalls take_core_functions(const OSSL_DISPATCH* in, ProviderContext* context) {
    CoreCalls core = {nullptr, nullptr};
    for (; in->function_id != 0; in++) {
        switch (in->function_id) {
        case OSSL_FUNC_CORE_GET_PARAMS:
            core.get_params = OSSL_FUNC_core_get_params(in);
            break;
        case OSSL_FUNC_CORE_GET_LIBCTX:
            core.get_libctx = OSSL_FUNC_core_get_libctx(in);
            break;
        case OSSL_FUNC_CORE_NEW_ERROR:
            context->new_error = OSSL_FUNC_core_new_error(in);
            break;
        case OSSL_FUNC_CORE_SET_ERROR_DEBUG:
            context->set_error_debug = OSSL_FUNC_core_set_error_debug(in);
            break;
        case OSSL_FUNC_CORE_VSET_ERROR:
            context->vset_error = OSSL_FUNC_core_vset_error(in);
            break;
        default:
            break;
        }
    }
    return core;
}

// Where the seed source fetches OpenSSL's system source. The library
// context that loaded the module is opaque to it, but can be told to be
// OpenSSL's default one, where the generator's own fetches have made the
// fetch cheap; any other is reached through a child of it, as OpenSSL's
// own modules reach theirs.
void reach_library(ProviderContext* context, const CoreCalls& core, const OSSL_DISPATCH* in) {
    OSSL_LIB_CTX* global = OSSL_LIB_CTX_get0_global_default();
    if (core.get_libctx != nullptr && global != nullptr &&
        static_cast<const void*>(core.get_libctx(context->handle)) ==
            static_cast<const void*>(global)) {
        context->library = global;
        return;
    }
    context->child = OSSL_LIB_CTX_new_child(context->handle, in);
    context->library = context->child;
}

}  // namespace
}  // namespace provider

// The module's one export, declared by OpenSSL's core.h and called once for
// each library context that loads the module.
extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(
    const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
    void** provctx) {
    using namespace provider;
    ProviderContext* context =
        static_cast<ProviderContext*>(OPENSSL_zalloc(sizeof(ProviderContext)));
    if (context == nullptr) {
        return 0;
    }
    context->handle = handle;
    const CoreCalls core = take_core_functions(in, context);
    // In the helper's own process the module stays loaded but offers
    // nothing: a configuration that selects SEEDWELL for every program
    // must not make seedwell seed itself by running seedwell. A program in
    // secure-execution mode reads no mark: there it may be its caller's,
    // who would switch the seed source off in a program with rights she
    // lacks; a helper in that mode still never seeds through the module, as
    // seedwell selects its own pool by name.
    context->offers_rand = secure_getenv(HELPER_MARK) == nullptr;
    // A failed load is no way to refuse a setting: OpenSSL's configuration
    // takes a provider that fails to load as no error and drops the reason,
    // even with config_diagnostics set, and a program whose configuration
    // names the seed source then seeds without it. So the module loads with
    // its settings refused and gives the reason with every seed that it
    // would have run the helper for.
    read_settings(handle, core.get_params, &context->settings, context->refusal,
                  sizeof context->refusal);
    if (context->offers_rand) {
        reach_library(context, core, in);
    }
    *out = PROVIDER_FUNCTIONS;
    *provctx = context;
    return 1;
}
