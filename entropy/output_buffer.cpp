// SPDX-License-Identifier: ISC
#include "entropy/output_buffer.h"

#include <openssl/crypto.h>

#include "entropy/system_calls.h"
#include "support/memory.h"

namespace entropy {

unsigned char* allocate_output_buffer(std::size_t n) {
    return static_cast<unsigned char*>(support::xmalloc(n));
}

void stir_unset_output_buffer(const unsigned char* buffer, std::size_t n) {
    const std::size_t stirred = n < OUTPUT_STIR_BYTES ? n : OUTPUT_STIR_BYTES;
    sys::rand_add(buffer, static_cast<int>(stirred), 0.0);
}

void release_output_buffer(unsigned char* buffer, std::size_t n) {
    OPENSSL_cleanse(buffer, n);
    support::xfree(buffer);
}

}  // namespace entropy
