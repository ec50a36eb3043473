// SPDX-License-Identifier: ISC
// Advice to the host on how a block of memory is backed. Linux only; the
// target's runtime has no such advice, and a port makes this a call that
// does nothing.
#pragma once

#include <cstddef>

#include "os2emu/export.h"

extern "C" {

// Asks that the whole pages inside the size bytes at block be backed by
// huge pages where the host offers them. Advice only: the contents stay as
// they are. Returns 0, or -1 with errno (EINVAL where the host has no huge
// pages, or when no whole page lies inside the block).
OS2EMU_API int crt_advise_huge_pages(void* block, std::size_t size) noexcept;
}
