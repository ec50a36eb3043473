// SPDX-License-Identifier: ISC
// The host's advice on how a block of memory is backed, as the system asks
// for it.
#pragma once

#include <cstddef>

namespace portability {

// Asks for huge pages behind the whole pages of the size bytes at block.
// Advice only: the contents stay, and a host without huge pages (or one
// that refuses) leaves the block as it was. Returns 0, or -1 with errno.
int advise_huge_pages(void* block, std::size_t size);

}  // namespace portability
