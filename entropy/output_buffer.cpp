// SPDX-License-Identifier: ISC
#include "entropy/output_buffer.h"

#include <openssl/crypto.h>

#include "entropy/seed_pool.h"
#include "entropy/system_calls.h"
#include "support/log.h"
#include "support/memory.h"

namespace entropy {

unsigned char* allocate_output_buffer(std::size_t n) {
    if (n < HUGE_PAGE_BYTES) {
        return static_cast<unsigned char*>(support::xmalloc(n));
    }
    // Huge pages back only whole 2 MiB ranges at 2 MiB boundaries: the
    // allocator's own block would leave the first range (at 2 MiB the only
    // one) in small pages. The block is released with free, as any other.
    void* block = nullptr;
    if (sys::posix_memalign(&block, HUGE_PAGE_BYTES, n) != 0) {
        support::log_fatal("xmalloc: out of memory (allocating %lu bytes)",
                           static_cast<unsigned long>(n));
    }
    // Advice only: where the host has no huge pages the block works as well.
    static_cast<void>(sys::advise_huge_pages(block, n));
    return static_cast<unsigned char*>(block);
}

void stir_unset_output_buffer(const unsigned char* buffer, std::size_t n) {
    const std::size_t stirred = n < OUTPUT_STIR_BYTES ? n : OUTPUT_STIR_BYTES;
    stir(buffer, static_cast<int>(stirred), 0.0);
}

void release_output_buffer(unsigned char* buffer, std::size_t n) {
    OPENSSL_cleanse(buffer, n);
    support::xfree(buffer);
}

}  // namespace entropy
