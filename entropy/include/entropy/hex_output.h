// SPDX-License-Identifier: ISC
// Lowercase hexadecimal output of the random bytes: two digits per byte in
// order, then one newline.
#pragma once

#include <cstddef>

namespace entropy {

// Input bytes encoded per write; the text of one chunk is twice as long and
// lives on the stack, so it is kept to a few KiB: the run must fit a small
// stack limit whatever the count.
inline constexpr std::size_t HEX_CHUNK_BYTES = 2048;

// Writes the two lowercase digits of each of the n bytes of in to out
// (2 * n bytes, no terminator). Returns out + 2 * n.
char* hex_encode(char* out, const unsigned char* in, std::size_t n);

// Writes the encoding of the n bytes and a newline to descriptor fd through
// the full-transfer loop, which also waits out a non-blocking descriptor
// that is full. Returns 0, or -1 when the text could not be written whole,
// with errno the cause. *written, when given, is the count of characters
// (of 2 * n + 1) that went out. The text is wiped from the encoding buffer
// before the return.
[[nodiscard]] int write_hex(int fd, const unsigned char* in, std::size_t n,
                            std::size_t* written = nullptr);

}  // namespace entropy
