// SPDX-License-Identifier: ISC
// Maps Unix path names onto the host's file tree through a built-in table.
// The rows that name environment variables (TMP, TEMP, UNIXROOT, ETC) never
// apply in secure-execution mode, whose environment is the caller's: the
// paths then stand as they are.
#pragma once

#include <cstddef>

namespace portability {

inline constexpr int PATHMAP_FIXED = 0;    // value replaces the whole path
inline constexpr int PATHMAP_ENV_DIR = 1;  // value names a variable that replaces the prefix
inline constexpr int PATHMAP_ROOT = 2;     // value (then fallback) names the root variable

struct PathMapEntry {
    const char* prefix;  // null ends the table
    int kind;
    const char* value;
    const char* fallback;
    unsigned prefix_len;  // 0 until the row is first examined
};

// Mapped paths hold at most this many characters plus the terminator.
inline constexpr std::size_t MAPPED_PATH_MAX = 260;
inline constexpr std::size_t MAPPED_PATH_SIZE = MAPPED_PATH_MAX + 1;

// Writes path, rewritten by the first table row that applies (or unchanged),
// into out (size bytes). A result that does not fit leaves out without a
// terminator. Returns out.
char* map_unix_path(const char* path, char* out, std::size_t size);

// map_unix_path into a MAPPED_PATH_SIZE buffer that always ends terminated.
// Returns 0, or -1 with ENAMETOOLONG when the mapped path does not fit (out
// then holds it cut) and with EFAULT for a null path.
[[nodiscard]] int map_unix_path_checked(const char* path, char* out);

}  // namespace portability
