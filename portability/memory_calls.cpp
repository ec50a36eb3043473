// SPDX-License-Identifier: ISC
#include "portability/memory_calls.h"

#include "os2emu/crt_memory.h"

namespace portability {

int advise_huge_pages(void* block, std::size_t size) { return crt_advise_huge_pages(block, size); }

}  // namespace portability
