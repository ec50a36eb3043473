// SPDX-License-Identifier: ISC
// Internal to the library: where the access-list block of DosUserAclAdd and
// DosUserAclSet comes from and goes back to. The library's own build uses the
// C heap; tests swap the pair to fail the allocation or to inspect the block
// at its release, and put the heap back with restore_acl_block_memory.
#pragma once

#include <cstddef>

namespace wardlex {

struct AclBlockMemory {
    void* (*allocate)(std::size_t size);
    void (*release)(void* block);
};

extern AclBlockMemory acl_block_memory;
void restore_acl_block_memory();

}  // namespace wardlex
