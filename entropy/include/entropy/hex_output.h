// SPDX-License-Identifier: ISC
// Lowercase hexadecimal output of the random bytes: two digits per byte in
// order, then one newline.
#pragma once

#include <cstddef>

namespace entropy {

// Input bytes encoded per write; the text of one chunk is twice as long.
inline constexpr std::size_t HEX_CHUNK_BYTES = 65536;

// Writes the two lowercase digits of each of the n bytes of in to out
// (2 * n bytes, no terminator). Returns out + 2 * n.
char* hex_encode(char* out, const unsigned char* in, std::size_t n);

// Writes the encoding of the n bytes and a newline to descriptor fd through
// the full-transfer loop, which also waits out a non-blocking descriptor
// that is full. Returns 0, or -1 when the text could not be written whole.
// The text is wiped from the encoding buffer before the return.
[[nodiscard]] int write_hex(int fd, const unsigned char* in, std::size_t n);

}  // namespace entropy
