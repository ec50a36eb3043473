// SPDX-License-Identifier: ISC
#include "support/escape.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace support;

// Checks how bytes become printable text, one at a time through escape_char and as whole strings
// through escape_string. Tables pair an input and its flags with the exact output, and
// destinations are filled with 'X' beforehand so that a write past the terminator shows. Two flag
// sets recur: STDERR_FLAGS leaves tab, newline, bell, backspace and carriage return as they are,
// while SYSLOG_FLAGS turns them into C escapes. The last test compares the two functions byte by
// byte.
constexpr int STDERR_FLAGS = ESC_OCTAL | ESC_SAFE;                            // 0x21
constexpr int SYSLOG_FLAGS = ESC_OCTAL | ESC_CSTYLE | ESC_TAB | ESC_NEWLINE;  // 0x1b

// The byte that follows c is passed as next because a NUL in C style depends on it. Before '0' or
// '7' it must be "\000", since an octal digit would be read as part of a shorter escape; before
// '8' or 'x' the short "\0" is enough.
struct CharCase {
    int c;
    int flags;
    int next;
    const char* expected;
};

// Without an octal or C-style flag, a high byte is shown as \M plus its low seven bits: 0xe9 less
// 0x80 is 0x69, 'i', giving "\M-i", and 0x81 leaves 0x01, giving "\M^A". The exception here is
// 0xa0, which would end in a blank and comes out as "\240". ESC_NOSLASH drops the leading
// backslash of these forms.
const CharCase char_cases[] = {
    {'a', 0, 0, "a"},
    {'\\', 0, 0, "\\\\"},
    {'\\', ESC_NOSLASH, 0, "\\"},
    {'*', 0, 0, "*"},
    {'*', ESC_GLOB, 0, "\\052"},
    {'[', ESC_GLOB, 0, "\\133"},
    {'#', ESC_GLOB | ESC_OCTAL, 0, "\\043"},
    {'?', ESC_GLOB | ESC_SAFE, 0, "?"},
    {' ', 0, 0, " "},
    {' ', ESC_SPACE, 0, "\\040"},
    {' ', ESC_SPACE | ESC_CSTYLE, 0, "\\s"},
    {'\t', 0, 0, "\t"},
    {'\t', ESC_TAB, 0, "\\^I"},
    {'\t', STDERR_FLAGS, 0, "\t"},
    {'\t', SYSLOG_FLAGS, 0, "\\t"},
    {'\n', STDERR_FLAGS, 0, "\n"},
    {'\n', SYSLOG_FLAGS, 0, "\\n"},
    {7, 0, 0, "\\^G"},
    {7, ESC_OCTAL, 0, "\\007"},
    {7, STDERR_FLAGS, 0, "\a"},
    {7, SYSLOG_FLAGS, 0, "\\a"},
    {8, STDERR_FLAGS, 0, "\b"},
    {8, SYSLOG_FLAGS, 0, "\\b"},
    {13, STDERR_FLAGS, 0, "\r"},
    {13, SYSLOG_FLAGS, 0, "\\r"},
    {0x0b, STDERR_FLAGS, 0, "\\013"},
    {0x0b, SYSLOG_FLAGS, 0, "\\v"},
    {0x0c, STDERR_FLAGS, 0, "\\014"},
    {0x0c, SYSLOG_FLAGS, 0, "\\f"},
    {0x00, ESC_CSTYLE, '5', "\\000"},
    {0x00, ESC_CSTYLE, '0', "\\000"},
    {0x00, ESC_CSTYLE, '7', "\\000"},
    {0x00, ESC_CSTYLE, '8', "\\0"},
    {0x00, ESC_CSTYLE, 'x', "\\0"},
    {0x00, 0, 0, "\\^@"},
    {0x01, 0, 0, "\\^A"},
    {0x01, ESC_NOSLASH, 0, "^A"},
    {0x7f, 0, 0, "\\^?"},
    {0x7f, ESC_OCTAL, 0, "\\177"},
    {0xe9, 0, 0, "\\M-i"},
    {0xe9, STDERR_FLAGS, 0, "\\351"},
    {0xe9, SYSLOG_FLAGS, 0, "\\351"},
    {0xc1, 0, 0, "\\M-A"},
    {0x81, 0, 0, "\\M^A"},
    {0x81, ESC_NOSLASH, 0, "M^A"},
    {0xff, 0, 0, "\\M^?"},
    {0xa0, 0, 0, "\\240"},
    // Only the low eight bits count: a signed char and a wider value alike.
    {static_cast<signed char>(0xe9), 0, 0, "\\M-i"},
    {0x1e9, 0, 0, "\\M-i"},
};

TEST(EscapeChar, EncodesEachByteByTheFirstRuleThatApplies) {
    for (const CharCase& t : char_cases) {
        // The three extra bytes leave some 'X' filling to inspect even after the longest encoding.
        char out[ESCAPE_CHAR_MAX + 3];
        std::memset(out, 'X', sizeof out);
        const char* end = escape_char(out, t.c, t.flags, t.next);
        const std::size_t length = std::strlen(t.expected);
        EXPECT_EQ(std::string(static_cast<const char*>(out), end), t.expected)
            << "c=" << t.c << " flags=" << t.flags;
        // The returned pointer stands on the terminator, not after it, so end - out is the encoded
        // length.
        EXPECT_EQ(end, out + length);
        EXPECT_EQ(*end, '\0');
        // Nothing beyond the terminator is touched.
        EXPECT_EQ(std::string(out + length + 1, sizeof out - length - 1),
                  std::string(sizeof out - length - 1, 'X'));
    }
}

TEST(EscapeChar, NoByteNeedsMoreThanFourCharacters) {
    for (int flags : {0, ESC_NOSLASH, STDERR_FLAGS, SYSLOG_FLAGS,
                      ESC_GLOB | ESC_SPACE | ESC_TAB | ESC_NEWLINE}) {
        for (int c = 0; c < 256; ++c) {
            char out[ESCAPE_CHAR_MAX];
            // A next of '1' is an octal digit, so a NUL under ESC_CSTYLE takes its longer form
            // here.
            EXPECT_LE(escape_char(out, c, flags, '1') - out, 4) << c;
        }
    }
}

// The size counts the terminator, and result is the length of the full encoding even when it was
// cut, as with snprintf. A result of size or more therefore means truncation: "abcdefgh" into 8
// bytes stores seven characters and returns 8.
struct StringCase {
    const char* src;
    std::size_t size;
    int flags;
    std::string expected;  // the first size bytes of the destination
    int result;
};

// The explicit lengths keep the NUL and the untouched 'X' bytes inside the expected strings. For
// "abcdef\\gh" the six letters fit, but the doubled backslash would need places 7 and 8, and the
// last is the terminator's. Output stops there, the eighth byte stays 'X', and the count goes on
// to 6 + 2 + 2 = 10.
const StringCase string_cases[] = {
    {"a\tb", 8, SYSLOG_FLAGS, std::string("a\\tb\0XXX", 8), 4},
    {"a\tb", 8, STDERR_FLAGS, std::string("a\tb\0XXXX", 8), 3},
    {"\xe9", 8, STDERR_FLAGS, std::string("\\351\0XXX", 8), 4},
    {"\xe9", 8, SYSLOG_FLAGS, std::string("\\351\0XXX", 8), 4},
    {"a\\b", 8, STDERR_FLAGS, std::string("a\\\\b\0XXX", 8), 4},
    {"", 8, STDERR_FLAGS, std::string("\0XXXXXXX", 8), 0},
    {"abcdefg", 8, STDERR_FLAGS, std::string("abcdefg\0", 8), 7},
    {"abcdefgh", 8, STDERR_FLAGS, std::string("abcdefg\0", 8), 8},
    {"abcdefghij", 8, STDERR_FLAGS, std::string("abcdefg\0", 8), 10},
    // A backslash that cannot be doubled is dropped, not written half.
    {"abcdef\\", 8, STDERR_FLAGS, std::string("abcdef\0X", 8), 8},
    {"abcdef\\gh", 8, STDERR_FLAGS, std::string("abcdef\0X", 8), 10},
    {"abcdef\\", 8, ESC_NOSLASH | ESC_OCTAL, std::string("abcdef\\\0", 8), 7},
    // An encoding that does not fit is not written in part.
    {"abc\xe9", 8, STDERR_FLAGS, std::string("abc\\351\0", 8), 7},
    {"abcd\xe9", 8, STDERR_FLAGS, std::string("abcd\0XXX", 8), 8},
    {"abc\xe9xyz", 8, STDERR_FLAGS, std::string("abc\\351\0", 8), 10},
    {"a\tb\n", 4, SYSLOG_FLAGS, std::string("a\\t\0", 4), 6},
    {"ab", 2, STDERR_FLAGS, std::string("a\0", 2), 2},
    // A NUL is never part of the source, so "\0" before a digit cannot
    // arise here; the octal form of a control byte can.
    {"\x01"
     "2",
     8, SYSLOG_FLAGS, std::string("\\0012\0XX", 8), 5},
};

TEST(EscapeString, WritesWithinTheBufferAndCountsTheWholeEncoding) {
    for (const StringCase& t : string_cases) {
        // Larger than the sizes in the table, so the bytes after t.size act as a guard area.
        char dst[16];
        std::memset(dst, 'X', sizeof dst);
        const int result = escape_string(dst, t.src, t.size, t.flags);
        EXPECT_EQ(result, t.result) << t.src;
        EXPECT_EQ(std::string(dst, t.size), t.expected) << t.src;
        EXPECT_EQ(std::string(dst + t.size, sizeof dst - t.size),
                  std::string(sizeof dst - t.size, 'X'))
            << t.src;
    }
}

TEST(EscapeString, AgreesWithEscapeCharOnEveryByte) {
    char single[ESCAPE_CHAR_MAX];
    // Starts at 1 because a zero byte would end the source string.
    for (int c = 1; c < 256; ++c) {
        const char src[2] = {static_cast<char>(c), '\0'};
        char dst[16];
        const int result = escape_string(dst, src, sizeof dst, SYSLOG_FLAGS);
        // The next byte is 0 to match src, where the terminator follows the single character.
        const char* end = escape_char(single, c, SYSLOG_FLAGS, 0);
        EXPECT_EQ(std::string(dst), std::string(static_cast<const char*>(single), end)) << c;
        EXPECT_EQ(result, end - single) << c;
    }
}

}  // namespace
