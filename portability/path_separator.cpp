#include "portability/path_separator.h"

#include <cstring>

namespace portability {

int is_path_separator(int c) { return c == '/' || c == '\\'; }

const char* last_path_separator(const char* s) {
    if (s == nullptr || *s == '\0') {
        return nullptr;
    }
    for (const char* p = s + std::strlen(s); p != s;) {
        --p;
        if (is_path_separator(static_cast<unsigned char>(*p))) {
            return p;
        }
    }
    return nullptr;
}

}  // namespace portability
