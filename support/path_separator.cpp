// SPDX-License-Identifier: ISC
#include "support/path_separator.h"

#include <cstring>

namespace support {

int is_path_separator(int c) { return c == '/' || c == '\\'; }

const char* last_path_separator(const char* s) {
    if (s == nullptr) {
        return nullptr;
    }
    for (std::size_t i = std::strlen(s); i > 0; --i) {
        if (is_path_separator(static_cast<unsigned char>(s[i - 1]))) {
            return s + i - 1;
        }
    }
    return nullptr;
}

}  // namespace support
