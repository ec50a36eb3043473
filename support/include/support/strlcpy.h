// SPDX-License-Identifier: ISC
// Bounded copy and append with the POSIX.1-2024 semantics.
#pragma once

#include <cstddef>

namespace support {

// Copies at most size - 1 bytes and terminates when size > 0. Returns
// strlen(src); a result >= size means the copy was cut.
std::size_t strlcpy(char* dst, const char* src, std::size_t size);

// Appends to the string in dst within size bytes. Returns the initial length
// of dst plus strlen(src); without a terminator in the first size bytes it
// writes nothing and returns size + strlen(src).
std::size_t strlcat(char* dst, const char* src, std::size_t size);

}  // namespace support
