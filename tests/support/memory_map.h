// SPDX-License-Identifier: ISC
// This process's memory mappings as the host lists them, for tests of the
// advice on how a block is backed.
#pragma once

#include <cstdint>
#include <string>

namespace support_test {

struct Mapping {
    std::uintptr_t start = 0;  // 0 when no mapping holds the address
    std::uintptr_t end = 0;
    std::string flags;  // the two-letter flags of its "VmFlags" line, blank-separated
};

// The mapping that holds address, read from /proc/self/smaps.
Mapping mapping_of(const void* address);

// True when the mapping is marked for huge pages.
bool advised_huge(const Mapping& mapping);

// True when the host offers transparent huge pages at all.
bool host_has_huge_pages();

}  // namespace support_test
