// SPDX-License-Identifier: ISC
#include "entropy/seed_pool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/proverr.h>
#include <openssl/rand.h>

#include "entropy/system_calls.h"

namespace entropy {

namespace {

// The pool conditions its input with Hash_df (NIST SP 800-90A, 10.3.1) over
// SHA-512 for one block: SHA-512(counter 1, the 512 bits to return, big
// endian, then the input). One block needs one hash, so the input is taken
// stir by stir and never kept.
constexpr unsigned char HASH_DF_PREFIX[] = {0x01, 0x00, 0x00, 0x02, 0x00};
static_assert(SEED_POOL_BYTES * 8 == 0x200, "the prefix gives the length of one block");

constexpr char SEED_POOL_PROPERTIES[] = "provider=seedwell-pool";
static_assert(std::string_view(SEED_POOL_PROPERTIES).substr(9) == SEED_POOL_PROVIDER,
              "the pool is fetched from the provider that offers it");

// The pool's process-wide state: the stirs come before OpenSSL makes the
// pool's context, and outlive any one context.
struct Pool {
    bool selected = false;       // the pool is the generator's seed source
    bool handed_out = false;     // the generator has been made from the pool
    bool broken = false;         // some input could not be hashed: no seed
    EVP_MD_CTX* hash = nullptr;  // Hash_df over the input so far, or none
    double credit = 0.0;         // bytes of entropy in that input
    SeedReport report;
};
Pool pool;

bool start_input() {
    if (pool.hash != nullptr) {
        return true;
    }
    pool.hash = EVP_MD_CTX_new();
    return pool.hash != nullptr && EVP_DigestInit_ex(pool.hash, EVP_sha512(), nullptr) == 1 &&
           EVP_DigestUpdate(pool.hash, HASH_DF_PREFIX, sizeof HASH_DF_PREFIX) == 1;
}

// Adds one input to the hash, after its length, so that no two different
// sequences of inputs hash alike.
void absorb(const void* bytes, std::size_t length) {
    const auto n = static_cast<std::uint32_t>(length);
    const unsigned char framed[4] = {
        static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
        static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    if (pool.broken || !start_input() || EVP_DigestUpdate(pool.hash, framed, sizeof framed) != 1 ||
        EVP_DigestUpdate(pool.hash, bytes, length) != 1) {
        pool.broken = true;
    }
}

double counted_credit(double credit, int length) {
    if (!(credit > 0.0)) {
        return 0.0;
    }
    return std::min(credit, static_cast<double>(length));
}

// Adds a block of OpenSSL's system source to the pool with its full
// credit; false, adding nothing, where the host has no such source.
bool absorb_system_seed() {
    unsigned char system[SEED_POOL_BYTES];
    const bool drawn = sys::system_seed(system, sizeof system) == 1;
    if (drawn) {
        absorb(system, sizeof system);
        pool.credit += sizeof system;
    }
    OPENSSL_cleanse(system, sizeof system);
    return drawn;
}

// Ends the hash of the pool's input into out's length bytes and starts the
// pool afresh. False, with the pool broken, when the hash fails.
bool spend_pool(unsigned char* out, std::size_t length) {
    unsigned char block[SEED_POOL_BYTES];
    unsigned int block_length = 0;
    const bool hashed =
        EVP_DigestFinal_ex(pool.hash, block, &block_length) == 1 && block_length == sizeof block;
    EVP_MD_CTX_free(pool.hash);
    pool.hash = nullptr;
    pool.broken = !hashed;
    if (hashed) {
        std::memcpy(out, block, length);
        pool.credit = 0.0;
    }
    OPENSSL_cleanse(block, sizeof block);
    return hashed;
}

// Fills out with a seed of length bytes (at most SEED_POOL_BYTES) holding
// at least entropy bits, drawn from the pool and from OpenSSL's system
// source where that works. The pool's input and its credit are spent on a
// seed, and the next one starts afresh; so no two seeds share input, and the
// caller's input that would tell its seeds apart is not needed. Returns
// false when the credits fall short; the pool then keeps what it holds.
bool make_seed(unsigned char* out, std::size_t length, int entropy) {
    if (length > SEED_POOL_BYTES) {
        return false;
    }
    const bool system_source = absorb_system_seed();
    const double held = std::min(pool.credit, static_cast<double>(length));
    if (pool.broken || pool.hash == nullptr || held * 8 < entropy || !spend_pool(out, length)) {
        return false;
    }
    pool.handed_out = true;
    pool.report.seeds++;
    pool.report.entropy += held;
    pool.report.system_source = pool.report.system_source || system_source;
    return true;
}

// One context of the pool, as OpenSSL makes it for the generator.
struct PoolContext {
    int state;
    CRYPTO_RWLOCK* lock;
};

// Whether the context may hand out seeds; if not, says so on the error
// queue, as OpenSSL's own seed source does.
bool ready(const void* vcontext) {
    if (static_cast<const PoolContext*>(vcontext)->state == EVP_RAND_STATE_READY) {
        return true;
    }
    ERR_raise(ERR_LIB_PROV, PROV_R_NOT_INSTANTIATED);
    return false;
}

// The pool is where the generator's entropy starts; it takes none from
// above.
void* pool_new(void*, void* parent, const OSSL_DISPATCH*) {
    if (parent != nullptr) {
        ERR_raise(ERR_LIB_PROV, PROV_R_SEED_SOURCES_MUST_NOT_HAVE_A_PARENT);
        return nullptr;
    }
    auto* context = static_cast<PoolContext*>(OPENSSL_zalloc(sizeof(PoolContext)));
    if (context != nullptr) {
        context->state = EVP_RAND_STATE_UNINITIALISED;
    }
    return context;
}

void pool_free(void* vcontext) {
    auto* context = static_cast<PoolContext*>(vcontext);
    if (context != nullptr) {
        CRYPTO_THREAD_lock_free(context->lock);
        OPENSSL_free(context);
    }
}

int pool_instantiate(void* vcontext, unsigned int, int, const unsigned char*, std::size_t,
                     const OSSL_PARAM[]) {
    static_cast<PoolContext*>(vcontext)->state = EVP_RAND_STATE_READY;
    return 1;
}

int pool_uninstantiate(void* vcontext) {
    static_cast<PoolContext*>(vcontext)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}

int pool_generate(void* vcontext, unsigned char* out, std::size_t length, unsigned int strength,
                  int, const unsigned char*, std::size_t) {
    return ready(vcontext) && make_seed(out, length, static_cast<int>(strength)) ? 1 : 0;
}

// Every seed is made afresh from what the pool holds then, so a reseed has
// nothing to do.
int pool_reseed(void* vcontext, int, const unsigned char*, std::size_t, const unsigned char*,
                std::size_t) {
    return ready(vcontext) ? 1 : 0;
}

// The generator asks for entropy bits in min_length to max_length bytes;
// the seed is as long as the pool's block allows.
std::size_t pool_get_seed(void* vcontext, unsigned char** out, int entropy, std::size_t min_length,
                          std::size_t max_length, int, const unsigned char*, std::size_t) {
    const std::size_t length = std::min(SEED_POOL_BYTES, max_length);
    if (!ready(vcontext) || length < min_length) {
        return 0;
    }
    auto* seed = static_cast<unsigned char*>(OPENSSL_secure_malloc(length));
    if (seed == nullptr) {
        return 0;
    }
    if (!make_seed(seed, length, entropy)) {
        OPENSSL_secure_clear_free(seed, length);
        return 0;
    }
    *out = seed;
    return length;
}

void pool_clear_seed(void*, unsigned char* seed, std::size_t length) {
    OPENSSL_secure_clear_free(seed, length);
}

int pool_enable_locking(void* vcontext) {
    auto* context = static_cast<PoolContext*>(vcontext);
    if (context->lock == nullptr) {
        context->lock = CRYPTO_THREAD_lock_new();
    }
    return context->lock != nullptr ? 1 : 0;
}

int pool_lock(void* vcontext) {
    CRYPTO_RWLOCK* lock = static_cast<PoolContext*>(vcontext)->lock;
    return lock == nullptr || CRYPTO_THREAD_write_lock(lock) ? 1 : 0;
}

void pool_unlock(void* vcontext) {
    CRYPTO_RWLOCK* lock = static_cast<PoolContext*>(vcontext)->lock;
    if (lock != nullptr) {
        CRYPTO_THREAD_unlock(lock);
    }
}

int pool_get_ctx_params(void* vcontext, OSSL_PARAM params[]) {
    OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && !OSSL_PARAM_set_int(p, static_cast<PoolContext*>(vcontext)->state)) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && !OSSL_PARAM_set_uint(p, SEED_POOL_BYTES * 8)) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    if (p != nullptr && !OSSL_PARAM_set_size_t(p, SEED_POOL_BYTES)) {
        return 0;
    }
    return 1;
}

const OSSL_PARAM* pool_gettable_ctx_params(void*, void*) {
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return gettable;
}

// The pool's input lives in one hash state, which each seed spends and
// frees; until then it holds what was stirred in.
int pool_verify_zeroization(void*) { return pool.hash == nullptr ? 1 : 0; }

// A dispatch table's function entry, its type checked against OpenSSL's
// type for the call: entry<OSSL_FUNC_rand_newctx_fn>(pool_new).
template <typename Function>
void (*entry(Function* function))() {
    return reinterpret_cast<void (*)()>(function);
}

const OSSL_DISPATCH POOL_FUNCTIONS[] = {
    {OSSL_FUNC_RAND_NEWCTX, entry<OSSL_FUNC_rand_newctx_fn>(pool_new)},
    {OSSL_FUNC_RAND_FREECTX, entry<OSSL_FUNC_rand_freectx_fn>(pool_free)},
    {OSSL_FUNC_RAND_INSTANTIATE, entry<OSSL_FUNC_rand_instantiate_fn>(pool_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, entry<OSSL_FUNC_rand_uninstantiate_fn>(pool_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, entry<OSSL_FUNC_rand_generate_fn>(pool_generate)},
    {OSSL_FUNC_RAND_RESEED, entry<OSSL_FUNC_rand_reseed_fn>(pool_reseed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, entry<OSSL_FUNC_rand_enable_locking_fn>(pool_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, entry<OSSL_FUNC_rand_lock_fn>(pool_lock)},
    {OSSL_FUNC_RAND_UNLOCK, entry<OSSL_FUNC_rand_unlock_fn>(pool_unlock)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS,
     entry<OSSL_FUNC_rand_gettable_ctx_params_fn>(pool_gettable_ctx_params)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, entry<OSSL_FUNC_rand_get_ctx_params_fn>(pool_get_ctx_params)},
    {OSSL_FUNC_RAND_GET_SEED, entry<OSSL_FUNC_rand_get_seed_fn>(pool_get_seed)},
    {OSSL_FUNC_RAND_CLEAR_SEED, entry<OSSL_FUNC_rand_clear_seed_fn>(pool_clear_seed)},
    {OSSL_FUNC_RAND_VERIFY_ZEROIZATION,
     entry<OSSL_FUNC_rand_verify_zeroization_fn>(pool_verify_zeroization)},
    {0, nullptr},
};

const OSSL_ALGORITHM POOL_ALGORITHMS[] = {
    {SEED_POOL_NAME, SEED_POOL_PROPERTIES, POOL_FUNCTIONS, "seedwell's seed pool"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM* provider_query(void*, int operation, int* no_cache) {
    *no_cache = 0;
    return operation == OSSL_OP_RAND ? POOL_ALGORITHMS : nullptr;
}

const OSSL_DISPATCH PROVIDER_FUNCTIONS[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION,
     entry<OSSL_FUNC_provider_query_operation_fn>(provider_query)},
    {0, nullptr},
};

int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                  void** provider_context) {
    *out = PROVIDER_FUNCTIONS;
    *provider_context = &pool;
    return 1;
}

}  // namespace

bool select_seed_source() {
    if (sys::provider_add_builtin(nullptr, SEED_POOL_PROVIDER, provider_init) != 1 ||
        sys::provider_try_load(nullptr, SEED_POOL_PROVIDER, 1) == nullptr ||
        sys::rand_set_seed_source_type(nullptr, SEED_POOL_NAME, SEED_POOL_PROPERTIES) != 1) {
        return false;
    }
    pool.selected = true;
    return true;
}

void stir(const void* buffer, int length, double credit) {
    if (!pool.selected || pool.handed_out) {
        sys::rand_add(buffer, length, credit);
        return;
    }
    if (length <= 0) {
        return;
    }
    absorb(buffer, static_cast<std::size_t>(length));
    pool.credit += counted_credit(credit, length);
}

bool instantiate_generator() { return sys::rand_status() != 0; }

SeedReport seed_report() {
    SeedReport report = pool.report;
    report.pooled = pool.credit;
    return report;
}

}  // namespace entropy
