// SPDX-License-Identifier: ISC
#include "os2emu/crt_memory.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

int crt_advise_huge_pages(void* block, std::size_t size) noexcept {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    // The advice works on whole pages: only those inside the block, so that
    // no neighbour's page is touched.
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + size) / page * page;
    if (size == 0 || first >= end || start + size < start) {
        errno = EINVAL;
        return -1;
    }
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
