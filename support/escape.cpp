// SPDX-License-Identifier: ISC
#include "support/escape.h"

#include <cstring>

namespace support {

namespace {

// The character classes are fixed ASCII ranges: they never follow a locale.
bool is_graphic(int c) { return c >= 0x21 && c <= 0x7e; }
bool is_control(int c) { return c < 0x20 || c == 0x7f; }
bool is_glob(int c) { return c == '*' || c == '?' || c == '[' || c == '#'; }

struct CEscape {
    unsigned char byte;
    char letter;
};

constexpr CEscape C_ESCAPES[] = {
    {0x00, '0'}, {0x07, 'a'}, {0x08, 'b'}, {0x09, 't'}, {0x0a, 'n'},
    {0x0b, 'v'}, {0x0c, 'f'}, {0x0d, 'r'}, {0x20, 's'},
};

bool left_visible(int c, int flags) {
    if (is_graphic(c) && !((flags & ESC_GLOB) && is_glob(c))) {
        return true;
    }
    if ((c == ' ' && !(flags & ESC_SPACE)) || (c == '\t' && !(flags & ESC_TAB)) ||
        (c == '\n' && !(flags & ESC_NEWLINE))) {
        return true;
    }
    return (flags & ESC_SAFE) && (c == 7 || c == 8 || c == 13 || is_graphic(c));
}

}  // namespace

char* escape_char(char* out, int c, int flags, int next) {
    c &= 0xff;
    if (left_visible(c, flags)) {
        *out++ = static_cast<char>(c);
        if (c == '\\' && !(flags & ESC_NOSLASH)) {
            *out++ = '\\';
        }
        *out = '\0';
        return out;
    }
    if (flags & ESC_CSTYLE) {
        for (const CEscape& entry : C_ESCAPES) {
            if (entry.byte != c) {
                continue;
            }
            *out++ = '\\';
            // "\0" before an octal digit would read back as a longer number.
            if (c == 0 && next >= '0' && next <= '7') {
                *out++ = '0';
                *out++ = '0';
            }
            *out++ = entry.letter;
            *out = '\0';
            return out;
        }
    }
    if ((c & 0x7f) == 0x20 || (flags & ESC_OCTAL) || ((flags & ESC_GLOB) && is_glob(c))) {
        *out++ = '\\';
        *out++ = static_cast<char>('0' + ((c >> 6) & 07));
        *out++ = static_cast<char>('0' + ((c >> 3) & 07));
        *out++ = static_cast<char>('0' + (c & 07));
        *out = '\0';
        return out;
    }
    if (!(flags & ESC_NOSLASH)) {
        *out++ = '\\';
    }
    if (c >= 0x80) {
        *out++ = 'M';
        c -= 0x80;
    }
    if (is_control(c)) {
        *out++ = '^';
        *out++ = static_cast<char>(c == 0x7f ? '?' : c + 0x40);
    } else {
        *out++ = '-';
        *out++ = static_cast<char>(c);
    }
    *out = '\0';
    return out;
}

int escape_string(char* dst, const char* src, std::size_t size, int flags) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    char* p = dst;
    // The last byte is kept for the terminator.
    char* const end = size != 0 ? dst + size - 1 : dst;
    // A doubled backslash is one encoding, so it is never written in half:
    // half of it would read back wrong.
    char scratch[ESCAPE_CHAR_MAX];
    while (*s != '\0') {
        const std::ptrdiff_t length = escape_char(scratch, *s, flags, s[1]) - scratch;
        if (end - p < length) {
            break;
        }
        std::memcpy(p, scratch, static_cast<std::size_t>(length));
        p += length;
        ++s;
    }
    if (size != 0) {
        *p = '\0';
    }
    int length = static_cast<int>(p - dst);
    for (; *s != '\0'; ++s) {
        length += static_cast<int>(escape_char(scratch, *s, flags, s[1]) - scratch);
    }
    return length;
}

}  // namespace support
