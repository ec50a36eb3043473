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

// Nonzero when path names the runtime's null device.
[[nodiscard]] OS2EMU_API int crt_is_null_device(const char* path);

// As stat on the runtime's path name: 0, or -1 with errno.
[[nodiscard]] OS2EMU_API int crt_stat(const char* path, struct stat* st);

// As open with a sharing mode (SH_DENYNO only; others fail with EINVAL); mode
// is used when flags ask for creation. A descriptor, or -1 with errno.
[[nodiscard]] OS2EMU_API int crt_sopen(const char* path, int flags, int share, mode_t mode);

// As fopen on the runtime's path name: a stream, or null with errno.
[[nodiscard]] OS2EMU_API std::FILE* crt_fopen(const char* path, const char* mode);

}  // namespace os2emu

// Host calls that the system's file calls need and the target's runtime
// makes in its own way, exported as C functions.
extern "C" {

// As mkdir on the runtime's path name: 0, or -1 with errno. The runtime's
// null device exists and is no directory.
[[nodiscard]] OS2EMU_API int crt_mkdir(const char* path, mode_t mode) noexcept;

// Nonzero when open flags ask for a permission mode to follow them: for a
// file they create, or for the host's unnamed temporary file.
[[nodiscard]] OS2EMU_API int crt_open_takes_mode(int flags) noexcept;

// Fills n bytes at buffer from the host's random source, waiting out
// interruptions. Returns 0, or -1 with errno.
[[nodiscard]] OS2EMU_API int crt_random(void* buffer, size_t n) noexcept;
}
