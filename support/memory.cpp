// SPDX-License-Identifier: ISC
#include "support/memory.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/log.h"
#include "support/strlcpy.h"

namespace support {

namespace {

// vsnprintf on a copy of args, so the caller's list can be formatted again.
int format_copy(char* block, std::size_t size, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(block, size, format, copy);
    va_end(copy);
    return n;
}

// format_alloc's one failure result, once nothing is left allocated.
int format_failed(char** out) {
    *out = nullptr;
    errno = ENOMEM;
    return -1;
}

}  // namespace

void* xmalloc(std::size_t size) {
    if (size == 0) {
        log_fatal("xmalloc: zero size");
    }
    void* block = std::malloc(size);
    if (block == nullptr) {
        log_fatal("xmalloc: out of memory (allocating %lu bytes)",
                  static_cast<unsigned long>(size));
    }
    return block;
}

void* xcalloc(std::size_t count, std::size_t size) {
    if (size == 0 || count == 0) {
        log_fatal("xcalloc: zero size");
    }
    if (SIZE_MAX / count < size) {
        log_fatal("xcalloc: nmemb * size > SIZE_T_MAX");
    }
    void* block = std::calloc(count, size);
    if (block == nullptr) {
        log_fatal("xcalloc: out of memory (allocating %lu bytes)",
                  static_cast<unsigned long>(count * size));
    }
    return block;
}

void* xrealloc(void* block, std::size_t count, std::size_t size) {
    // The zero test looks at the wrapped product, before the division can
    // see a zero count.
    const std::size_t new_size = count * size;
    if (new_size == 0) {
        log_fatal("xrealloc: zero size");
    }
    if (SIZE_MAX / count < size) {
        log_fatal("xrealloc: nmemb * size > SIZE_T_MAX");
    }
    void* resized = block == nullptr ? std::malloc(new_size) : std::realloc(block, new_size);
    if (resized == nullptr) {
        log_fatal("xrealloc: out of memory (new_size %lu bytes)",
                  static_cast<unsigned long>(new_size));
    }
    return resized;
}

void xfree(void* block) {
    if (block == nullptr) {
        log_fatal("xfree: NULL pointer given as argument");
    }
    std::free(block);
}

char* xstrdup(const char* s) {
    if (s == nullptr) {
        return nullptr;
    }
    const std::size_t size = std::strlen(s) + 1;
    auto* copy = static_cast<char*>(xmalloc(size));
    strlcpy(copy, s, size);
    return copy;
}

int format_alloc(char** out, const char* format, va_list args) {
    constexpr std::size_t FIRST_SIZE = 128;
    auto* block = static_cast<char*>(std::malloc(FIRST_SIZE));
    if (block == nullptr) {
        return format_failed(out);
    }
    const int n = format_copy(block, FIRST_SIZE, format, args);
    if (n >= 0 && static_cast<std::size_t>(n) < FIRST_SIZE) {
        *out = block;
        return n;
    }
    if (n < 0 || n == INT_MAX) {
        std::free(block);
        return format_failed(out);
    }
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    auto* resized = static_cast<char*>(std::realloc(block, size));
    if (resized == nullptr) {
        std::free(block);
        return format_failed(out);
    }
    const int m = format_copy(resized, size, format, args);
    if (m >= 0 && static_cast<std::size_t>(m) < size) {
        *out = resized;
        return m;
    }
    std::free(resized);
    return format_failed(out);
}

int xasprintf(char** out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = format_alloc(out, format, args);
    va_end(args);
    if (length < 0 || *out == nullptr) {
        log_fatal("xasprintf: could not allocate memory");
    }
    return length;
}

}  // namespace support
