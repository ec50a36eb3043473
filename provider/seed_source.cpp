// SPDX-License-Identifier: ISC
// Every seed is a fresh draw from the host's system source or a fresh run
// of seedwell, so the source keeps nothing between calls: no pool to lock,
// no state to zeroize but the bytes it hands out, which the generator
// returns through clear_seed.
#include "seed_source.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <string.h>

#include "helper_run.h"
#include "provider_context.h"

namespace provider {
namespace {

struct SeedSource {
    ProviderContext* provider;
    int state;  // EVP_RAND_STATE_*
};

// OpenSSL's own system seed sources, by provider: a name that a
// configuration gives a source of its own can never be taken for one.
constexpr const char* SYSTEM_SEED_PROPERTIES[] = {"provider=default", "provider=base"};

// Fills out with n bytes holding strength bits from OpenSSL's own system
// seed source, where the host program has one that works. Its absence is
// no fault, only the helper's turn, so it leaves nothing on the error queue.
bool fill_from_system(const ProviderContext* context, unsigned char* out, size_t n,
                      unsigned int strength) {
    if (context->library == nullptr) {
        return false;
    }
    ERR_set_mark();
    bool drawn = false;
    for (const char* properties : SYSTEM_SEED_PROPERTIES) {
        EVP_RAND* source = EVP_RAND_fetch(context->library, "SEED-SRC", properties);
        if (source == nullptr) {
            continue;
        }
        EVP_RAND_CTX* rand = EVP_RAND_CTX_new(source, nullptr);
        EVP_RAND_free(source);
        drawn = rand != nullptr &&
                EVP_RAND_instantiate(rand, strength, 0, nullptr, 0, nullptr) == 1 &&
                EVP_RAND_generate(rand, out, n, strength, 0, nullptr, 0) == 1;
        EVP_RAND_CTX_free(rand);
        break;
    }
    ERR_pop_to_mark();
    if (!drawn) {
        OPENSSL_cleanse(out, n);
    }
    return drawn;
}

// Whether the source answers a request for n bytes holding strength bits,
// as a run of the helper can; if not, the reason is on the error queue.
bool request_allowed(const ProviderContext* context, size_t n, unsigned int strength) {
    if (strength > SEED_STRENGTH_BITS) {
        RAISE_ERROR(context, REASON_STRENGTH_TOO_HIGH, "%u bits asked, seedwell gives %u", strength,
                    SEED_STRENGTH_BITS);
        return false;
    }
    if (n > MAX_REQUEST_BYTES) {
        RAISE_ERROR(context, REASON_REQUEST_TOO_LARGE, "%zu bytes asked, at most %zu", n,
                    MAX_REQUEST_BYTES);
        return false;
    }
    return true;
}

// Fills out with n bytes from one run of the helper. On failure, out is
// cleared and the reason is on the error queue.
bool fill_from_helper(const ProviderContext* context, unsigned char* out, size_t n) {
    HelperRun run = run_helper(context->settings.program, out, n, context->settings.timeout_msec);
    if (run.end == HelperEnd::OK) {
        return true;
    }
    OPENSSL_cleanse(out, n);
    const char* program = context->settings.program;
    // The helper's last words, when it left any.
    const char* said = run.message;
    const char* colon = said[0] != '\0' ? ": " : "";
    switch (run.end) {
    case HelperEnd::START_FAILED:
        RAISE_ERROR(context, REASON_HELPER_NOT_STARTED, "%s: %s", program, strerror(run.error));
        break;
    case HelperEnd::EXIT_STATUS:
        RAISE_ERROR(context, REASON_HELPER_FAILED, "%s exited with status %d%s%s", program,
                    run.detail, colon, said);
        break;
    case HelperEnd::SIGNALLED:
        RAISE_ERROR(context, REASON_HELPER_FAILED, "%s ended by signal %d%s%s", program, run.detail,
                    colon, said);
        break;
    case HelperEnd::SHORT_OUTPUT:
        RAISE_ERROR(context, REASON_HELPER_SHORT, "%s gave %zu of %zu bytes%s%s", program,
                    run.received, n, colon, said);
        break;
    case HelperEnd::LONG_OUTPUT:
        RAISE_ERROR(context, REASON_HELPER_LONG, "%s gave more than %zu bytes", program, n);
        break;
    case HelperEnd::TIMED_OUT:
        RAISE_ERROR(context, REASON_HELPER_TIMED_OUT, "%s gave %zu of %zu bytes in %d ms", program,
                    run.received, n, context->settings.timeout_msec);
        break;
    case HelperEnd::READ_FAILED:
        RAISE_ERROR(context, REASON_HELPER_UNREADABLE, "%s: %s", program, strerror(run.error));
        break;
    case HelperEnd::OK:
        break;
    }
    return false;
}

// Fills out with n bytes of a seed holding strength bits: from the host's
// system source where it works, so that a host with one pays nothing for
// the module; otherwise from a run of the helper, which a refused setting
// forbids. On failure, the reason is on the error queue.
bool fill_seed(ProviderContext* context, unsigned char* out, size_t n, unsigned int strength) {
    if (fill_from_system(context, out, n, strength)) {
        __atomic_add_fetch(&context->system_seeds, 1, __ATOMIC_RELAXED);
        return true;
    }
    if (context->refusal[0] != '\0') {
        RAISE_ERROR(context, REASON_BAD_SETTING, "%s", context->refusal);
        return false;
    }
    if (!fill_from_helper(context, out, n)) {
        return false;
    }
    __atomic_add_fetch(&context->seedwell_seeds, 1, __ATOMIC_RELAXED);
    return true;
}

bool ready(const SeedSource* source) {
    if (source->state == EVP_RAND_STATE_READY) {
        return true;
    }
    RAISE_ERROR(source->provider, REASON_NOT_INSTANTIATED, "the seed source is not instantiated");
    return false;
}

void* seed_new(void* provctx, void* parent, const OSSL_DISPATCH*) {
    ProviderContext* context = static_cast<ProviderContext*>(provctx);
    // A seed source is where entropy starts; it takes none from above.
    if (parent != nullptr) {
        RAISE_ERROR(context, REASON_PARENT_GIVEN, "SEEDWELL is a seed source and takes no parent");
        return nullptr;
    }
    SeedSource* source = static_cast<SeedSource*>(OPENSSL_zalloc(sizeof(SeedSource)));
    if (source == nullptr) {
        RAISE_ERROR(context, REASON_NO_MEMORY, "no memory for the seed source");
        return nullptr;
    }
    source->provider = context;
    source->state = EVP_RAND_STATE_UNINITIALISED;
    return source;
}

void seed_free(void* vsource) { OPENSSL_free(vsource); }

int seed_instantiate(void* vsource, unsigned int, int, const unsigned char*, size_t,
                     const OSSL_PARAM[]) {
    static_cast<SeedSource*>(vsource)->state = EVP_RAND_STATE_READY;
    return 1;
}

int seed_uninstantiate(void* vsource) {
    static_cast<SeedSource*>(vsource)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}

// Additional input cannot make a run of seedwell any fresher, and the
// prediction-resistance flag is met anyway: every call is a new seeding.
int seed_generate(void* vsource, unsigned char* out, size_t outlen, unsigned int strength, int,
                  const unsigned char*, size_t) {
    const SeedSource* source = static_cast<const SeedSource*>(vsource);
    return ready(source) && request_allowed(source->provider, outlen, strength) &&
                   fill_seed(source->provider, out, outlen, strength)
               ? 1
               : 0;
}

int seed_reseed(void* vsource, int, const unsigned char*, size_t, const unsigned char*, size_t) {
    return ready(static_cast<const SeedSource*>(vsource)) ? 1 : 0;
}

// The seed asked for: at least min_len bytes and entropy bits in them.
// seedwell's output holds at most SEED_STRENGTH_BITS however long it is, so
// the length is the least that the caller takes.
size_t seed_get_seed(void* vsource, unsigned char** pout, int entropy, size_t min_len,
                     size_t max_len, int, const unsigned char*, size_t) {
    const SeedSource* source = static_cast<const SeedSource*>(vsource);
    unsigned int bits = entropy > 0 ? static_cast<unsigned int>(entropy) : 0;
    size_t n = (bits + 7) / 8;
    if (n < min_len) {
        n = min_len;
    }
    if (n == 0 || n > max_len) {
        RAISE_ERROR(source->provider, REASON_REQUEST_TOO_LARGE,
                    "no seed length between %zu and %zu bytes holds %u bits", min_len, max_len,
                    bits);
        return 0;
    }
    if (!ready(source) || !request_allowed(source->provider, n, bits)) {
        return 0;
    }
    unsigned char* seed = static_cast<unsigned char*>(OPENSSL_secure_malloc(n));
    if (seed == nullptr) {
        RAISE_ERROR(source->provider, REASON_NO_MEMORY, "no memory for a seed of %zu bytes", n);
        return 0;
    }
    if (!fill_seed(source->provider, seed, n, bits)) {
        OPENSSL_secure_clear_free(seed, n);
        return 0;
    }
    *pout = seed;
    return n;
}

void seed_clear_seed(void*, unsigned char* out, size_t outlen) {
    OPENSSL_secure_clear_free(out, outlen);
}

int seed_get_ctx_params(void* vsource, OSSL_PARAM params[]) {
    const SeedSource* source = static_cast<const SeedSource*>(vsource);
    OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && !OSSL_PARAM_set_int(p, source->state)) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && !OSSL_PARAM_set_uint(p, SEED_STRENGTH_BITS)) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    if (p != nullptr && !OSSL_PARAM_set_size_t(p, MAX_REQUEST_BYTES)) {
        return 0;
    }
    return 1;
}

const OSSL_PARAM* seed_gettable_ctx_params(void*, void*) {
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return gettable;
}

// The calls share nothing but the read-only settings, so the lock the
// generator takes around them needs to hold nothing.
int seed_enable_locking(void*) { return 1; }
int seed_lock(void*) { return 1; }
void seed_unlock(void*) {}

int seed_verify_zeroization(void*) { return 1; }

}  // namespace

const OSSL_DISPATCH seed_source_functions[] = {
    {OSSL_FUNC_RAND_NEWCTX, entry<OSSL_FUNC_rand_newctx_fn>(seed_new)},
    {OSSL_FUNC_RAND_FREECTX, entry<OSSL_FUNC_rand_freectx_fn>(seed_free)},
    {OSSL_FUNC_RAND_INSTANTIATE, entry<OSSL_FUNC_rand_instantiate_fn>(seed_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, entry<OSSL_FUNC_rand_uninstantiate_fn>(seed_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, entry<OSSL_FUNC_rand_generate_fn>(seed_generate)},
    {OSSL_FUNC_RAND_RESEED, entry<OSSL_FUNC_rand_reseed_fn>(seed_reseed)},
    {OSSL_FUNC_RAND_GET_SEED, entry<OSSL_FUNC_rand_get_seed_fn>(seed_get_seed)},
    {OSSL_FUNC_RAND_CLEAR_SEED, entry<OSSL_FUNC_rand_clear_seed_fn>(seed_clear_seed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, entry<OSSL_FUNC_rand_enable_locking_fn>(seed_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, entry<OSSL_FUNC_rand_lock_fn>(seed_lock)},
    {OSSL_FUNC_RAND_UNLOCK, entry<OSSL_FUNC_rand_unlock_fn>(seed_unlock)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, entry<OSSL_FUNC_rand_get_ctx_params_fn>(seed_get_ctx_params)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS,
     entry<OSSL_FUNC_rand_gettable_ctx_params_fn>(seed_gettable_ctx_params)},
    {OSSL_FUNC_RAND_VERIFY_ZEROIZATION,
     entry<OSSL_FUNC_rand_verify_zeroization_fn>(seed_verify_zeroization)},
    {0, nullptr},
};

}  // namespace provider
