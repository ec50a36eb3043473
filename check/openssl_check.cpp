// SPDX-License-Identifier: ISC
#include "check/openssl_check.h"

#include <openssl/conf.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

namespace check {

namespace {

// The parameters that only the seedwell provider module offers, by which it
// is known whatever name the configuration loads it under; the module's
// provider/provider_context.h owns them.
constexpr char SEEDS_FROM_SYSTEM[] = "system-seeds";
constexpr char SEEDS_FROM_SEEDWELL[] = "seedwell-seeds";
constexpr char SETTINGS_REFUSAL[] = "refusal";

constexpr int DRAWN_BYTES = 32;

// What the module says of itself after the draw.
struct ModuleReport {
    bool found;
    const char* name;  // the configuration's name for it
    int status;        // 1 while its settings hold
    unsigned int system_seeds;
    unsigned int seedwell_seeds;
    const char* refusal;  // why its settings were refused, or empty
};

int read_module(OSSL_PROVIDER* provider, void* data) {
    auto* report = static_cast<ModuleReport*>(data);
    int status = 0;
    unsigned int system_seeds = 0;
    unsigned int seedwell_seeds = 0;
    const char* refusal = "";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_PROV_PARAM_STATUS, &status),
        OSSL_PARAM_construct_uint(SEEDS_FROM_SYSTEM, &system_seeds),
        OSSL_PARAM_construct_uint(SEEDS_FROM_SEEDWELL, &seedwell_seeds),
        OSSL_PARAM_construct_utf8_ptr(SETTINGS_REFUSAL, const_cast<char**>(&refusal), 0),
        OSSL_PARAM_construct_end(),
    };
    // Another provider leaves the module's own parameters as they were.
    if (OSSL_PROVIDER_get_params(provider, params) != 1 || !OSSL_PARAM_modified(&params[1])) {
        return 1;
    }
    *report = ModuleReport{true,           OSSL_PROVIDER_get0_name(provider), status, system_seeds,
                           seedwell_seeds, refusal != nullptr ? refusal : ""};
    return 0;
}

void print_module(std::FILE* out, const ModuleReport& module) {
    if (!module.found) {
        std::fprintf(out, "seedwell provider: not loaded\n");
    } else if (module.status != 1) {
        std::fprintf(
            out, "seedwell provider: loaded as \"%s\", inactive: its settings are refused: %s\n",
            module.name, module.refusal);
    } else {
        std::fprintf(out, "seedwell provider: loaded as \"%s\", active\n", module.name);
    }
}

// What served the draw, as the module counted it; true when it did.
bool print_source(std::FILE* out, const ModuleReport& module) {
    if (module.system_seeds != 0) {
        std::fprintf(
            out, "seed source: SEEDWELL, served by the host's system source (seeds so far: %u)\n",
            module.system_seeds);
        return true;
    }
    if (module.seedwell_seeds != 0) {
        std::fprintf(out, "seed source: SEEDWELL, served by runs of seedwell (seeds so far: %u)\n",
                     module.seedwell_seeds);
        return true;
    }
    std::fprintf(out, "seed source: not SEEDWELL: the random section does not name it\n");
    return false;
}

}  // namespace

int check_openssl_seeding(std::FILE* out) {
    char* file = CONF_get1_default_config_file();
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    std::fprintf(out, "OpenSSL configuration: %s\n", file != nullptr ? file : "(none)");
    if (file == nullptr || context == nullptr || OSSL_LIB_CTX_load_config(context, file) != 1) {
        std::fprintf(out, "configuration: not loaded\n");
        ERR_print_errors_fp(stderr);
        OSSL_LIB_CTX_free(context);
        OPENSSL_free(file);
        return 1;
    }
    OPENSSL_free(file);

    unsigned char bytes[DRAWN_BYTES];
    const bool drawn = RAND_bytes_ex(context, bytes, sizeof bytes, 0) == 1;
    OPENSSL_cleanse(bytes, sizeof bytes);
    ModuleReport module{};
    OSSL_PROVIDER_do_all(context, read_module, &module);
    print_module(out, module);
    bool served = false;
    if (drawn) {
        served = module.found && print_source(out, module);
        std::fprintf(out, "first draw: %d bytes\n", DRAWN_BYTES);
    } else {
        std::fprintf(out, "first draw: failed\n");
        ERR_print_errors_fp(stderr);
    }
    const bool active = module.found && module.status == 1;
    OSSL_LIB_CTX_free(context);
    return active && served ? 0 : 1;
}

}  // namespace check
