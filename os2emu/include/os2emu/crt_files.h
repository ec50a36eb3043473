// SPDX-License-Identifier: ISC
// The C runtime's file calls as the target's runtime makes them: its null
// device "/dev/nul" (in any case, with either separator) is the host's null
// device, and every other path reaches the host untouched.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

#include "os2emu/export.h"

namespace os2emu {

// Sharing modes of crt_sopen. Linux has no deny modes, so only deny none is
// offered: other programs may open the same file at the same time.
inline constexpr int SH_DENYNO = 0x40;

}  // namespace os2emu

// The calls have C linkage, as the runtime's own have: their symbols are the
// plain names that the stand-in library exports. A call declared in this
// block and marked OS2EMU_API joins the library's exports;
// debian/libos2emu1.symbols records them, and the exports test and the
// package build hold the library to it.
extern "C" {

// Nonzero when path names the runtime's null device.
[[nodiscard]] OS2EMU_API int crt_is_null_device(const char* path) noexcept;

// As stat on the runtime's path name: 0, or -1 with errno.
[[nodiscard]] OS2EMU_API int crt_stat(const char* path, struct stat* st) noexcept;

// As open with a sharing mode (os2emu::SH_DENYNO only; others fail with
// EINVAL); mode is used when flags ask for creation. A descriptor, or -1 with
// errno.
[[nodiscard]] OS2EMU_API int crt_sopen(const char* path, int flags, int share,
                                       mode_t mode) noexcept;

// As fopen on the runtime's path name: a stream, or null with errno.
[[nodiscard]] OS2EMU_API std::FILE* crt_fopen(const char* path, const char* mode) noexcept;

// As mkdir on the runtime's path name: 0, or -1 with errno. The runtime's
// null device exists and is no directory.
[[nodiscard]] OS2EMU_API int crt_mkdir(const char* path, mode_t mode) noexcept;

// Nonzero when open flags ask for a permission mode to follow them: for a
// file they create, or for the host's unnamed temporary file.
[[nodiscard]] OS2EMU_API int crt_open_takes_mode(int flags) noexcept;

// Fills n bytes at buffer from the host's random source, waiting out
// interruptions. Returns 0, or -1 with errno.
[[nodiscard]] OS2EMU_API int crt_random(void* buffer, std::size_t n) noexcept;
}
