// SPDX-License-Identifier: ISC
// Turns arbitrary bytes into printable text for the log.
#pragma once

#include <cstddef>

namespace support {

inline constexpr int ESC_OCTAL = 0x01;    // not left visible: \ooo
inline constexpr int ESC_CSTYLE = 0x02;   // common controls: \a \b \t \n \v \f \r \s \0
inline constexpr int ESC_SPACE = 0x04;    // encode the space
inline constexpr int ESC_TAB = 0x08;      // encode the tab
inline constexpr int ESC_NEWLINE = 0x10;  // encode the newline
inline constexpr int ESC_SAFE = 0x20;     // leave bell, backspace and CR visible
inline constexpr int ESC_NOSLASH = 0x40;  // no backslash before M- and ^, none doubled
inline constexpr int ESC_GLOB = 0x100;    // encode * ? [ #

// The longest encoding of one byte plus its terminator.
inline constexpr std::size_t ESCAPE_CHAR_MAX = 5;

// Writes the encoding of byte c (next is the following input byte, looked at
// only for NUL) and a terminator into out (ESCAPE_CHAR_MAX bytes). Returns
// the address of the terminator.
[[nodiscard]] char* escape_char(char* out, int c, int flags, int next);

// Encodes src into dst (size >= 2), stopping before the first encoding that
// no longer fits ahead of the last byte, and terminates. Returns the length
// of the complete encoding of src, whether or not it was cut.
int escape_string(char* dst, const char* src, std::size_t size, int flags);

}  // namespace support
