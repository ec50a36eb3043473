// SPDX-License-Identifier: ISC
// Allocation wrappers that never return failure: every failure ends the run
// through log_fatal with status 255, so callers never test their results.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace support {

// A block of size bytes; size 0 is fatal.
[[nodiscard]] void* xmalloc(std::size_t size);
// A zero-filled block of count * size bytes; a zero factor or an overflowing
// product is fatal.
[[nodiscard]] void* xcalloc(std::size_t count, std::size_t size);
// Resizes block (or allocates when null) to count * size bytes; a product
// of 0 (also after wrap-around) or an overflowing one is fatal.
[[nodiscard]] void* xrealloc(void* block, std::size_t count, std::size_t size);
// Releases block; a null block is fatal.
void xfree(void* block);
// A copy of s, or null for a null s.
[[nodiscard]] char* xstrdup(const char* s);

// Formats into a new block stored in *out and returns the length; on failure
// stores null, sets ENOMEM and returns -1, leaving nothing allocated.
int format_alloc(char** out, const char* format, va_list args);
// format_alloc whose failure is fatal.
int xasprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace support
