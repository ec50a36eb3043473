// SPDX-License-Identifier: ISC
#include "support/strlcpy.h"

#include <cstring>

namespace support {

std::size_t strlcpy(char* dst, const char* src, std::size_t size) {
    const std::size_t length = std::strlen(src);
    if (size != 0) {
        const std::size_t copied = length < size ? length : size - 1;
        std::memcpy(dst, src, copied);
        dst[copied] = '\0';
    }
    return length;
}

std::size_t strlcat(char* dst, const char* src, std::size_t size) {
    const std::size_t length = std::strlen(src);
    const std::size_t start = strnlen(dst, size);
    // Without a terminator inside the buffer there is no end to append at.
    if (start == size) {
        return size + length;
    }
    const std::size_t room = size - start - 1;
    const std::size_t copied = length < room ? length : room;
    std::memcpy(dst + start, src, copied);
    dst[start + copied] = '\0';
    return start + length;
}

}  // namespace support
