// SPDX-License-Identifier: ISC
// Path-separator search. A leaf module: it includes nothing of the logging,
// so the system-log client can use it without a circle of files.
#pragma once

namespace support {

// Non-zero for a slash or a backslash, else 0.
[[nodiscard]] int is_path_separator(int c);

// The last slash or backslash of s; null for a null or empty s or one
// without a separator.
[[nodiscard]] const char* last_path_separator(const char* s);

}  // namespace support
