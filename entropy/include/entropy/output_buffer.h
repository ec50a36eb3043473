// SPDX-License-Identifier: ISC
// The block that receives the output bytes: allocated once for the run,
// stirred in as the allocator left it, filled by the generator, and wiped
// before it is released.
#pragma once

#include <cstddef>

namespace entropy {

// The most of the unset block that is stirred in. A fresh block beyond this
// is zero pages, which add nothing and cost the generator a pass over every
// byte.
inline constexpr std::size_t OUTPUT_STIR_BYTES = 64 * 1024;

// Blocks of this size and more are asked to be backed by huge pages: the
// generator's fill and the wipe then meet one fault for every 2 MiB instead
// of one for every 4 KiB.
inline constexpr std::size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;

// A block of n bytes (n > 0), left as the allocator returned it; from
// HUGE_PAGE_BYTES on it starts at a multiple of HUGE_PAGE_BYTES and is
// advised into huge pages. Failure is fatal with the allocator's message.
[[nodiscard]] unsigned char* allocate_output_buffer(std::size_t n);

// Stirs the first n bytes of the unset block, at most OUTPUT_STIR_BYTES,
// into the generator with credit 0.0.
void stir_unset_output_buffer(const unsigned char* buffer, std::size_t n);

// Sets the n bytes of the block to zero, with a wipe that the compiler
// keeps, and releases it.
void release_output_buffer(unsigned char* buffer, std::size_t n);

}  // namespace entropy
