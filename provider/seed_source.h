// SPDX-License-Identifier: ISC
// The seed source SEEDWELL: an EVP_RAND whose seed is drawn from OpenSSL's
// own system source where the host program has one, and otherwise read from
// a run of the seedwell program, as OpenSSL's generators take it from a
// parent.
#pragma once

#include <openssl/core.h>

namespace provider {

// The most a run of seedwell is trusted for: the strength its own
// generator was seeded with. A request for more is refused.
inline constexpr unsigned int SEED_STRENGTH_BITS = 256;

// The most bytes one seed or one generate call may ask for.
inline constexpr size_t MAX_REQUEST_BYTES = 4096;

// The dispatch table of the seed source; its provider context is a
// ProviderContext (provider_context.h).
extern const OSSL_DISPATCH seed_source_functions[];

}  // namespace provider
