// SPDX-License-Identifier: ISC
// The C runtime's file calls as the target's runtime makes them: its null
// device "/dev/nul" (in any case, with either separator) is the host's null
// device, and every other path reaches the host untouched.
#pragma once

#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

#include "os2emu/export.h"

namespace os2emu {

// Sharing modes of crt_sopen. Linux has no deny modes, so only deny none is
// offered: other programs may open the same file at the same time.
inline constexpr int SH_DENYNO = 0x40;

// The calls have C linkage, as the runtime's own have: their symbols are the
// plain names that the stand-in library exports, and the namespace only
// scopes them for C++ callers. A call declared in this block and marked
// OS2EMU_API joins the library's exports; debian/libos2emu0.symbols records
// them, and the exports test and the package build hold the library to it.
extern "C" {

// Nonzero when path names the runtime's null device.
OS2EMU_API int crt_is_null_device(const char* path) noexcept;

// As stat on the runtime's path name: 0, or -1 with errno.
OS2EMU_API int crt_stat(const char* path, struct stat* st) noexcept;

// As open with a sharing mode (SH_DENYNO only; others fail with EINVAL); mode
// is used when flags ask for creation. A descriptor, or -1 with errno.
OS2EMU_API int crt_sopen(const char* path, int flags, int share, mode_t mode) noexcept;

// As fopen on the runtime's path name: a stream, or null with errno.
OS2EMU_API std::FILE* crt_fopen(const char* path, const char* mode) noexcept;
}

}  // namespace os2emu
