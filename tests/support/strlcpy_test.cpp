// SPDX-License-Identifier: ISC
#include "support/strlcpy.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Checks bounded string copy and append against tables of cases. Both tests prepare a twelve-byte
// buffer, make one call with a size of at most twelve, and compare the returned length and then
// the whole buffer. Comparing the bytes behind the terminator as well exposes a write past the
// given size or needless padding.
constexpr std::size_t BUFFER = 12;

struct CopyCase {
    const char* src;
    std::size_t size;
    std::string expected;  // the whole buffer, which starts as twelve X
    std::size_t result;
};

// The result is the full source length even when the copy is cut: "abc" with size 3 stores "ab"
// and a terminator and returns 3, so a result not below size means truncation. Literals with an
// inner \0 need the explicit length 12, or the string would end there.
const CopyCase copy_cases[] = {
    {"abc", 0, "XXXXXXXXXXXX", 3},
    {"abc", 1, std::string("\0XXXXXXXXXXX", 12), 3},
    {"abc", 3, std::string("ab\0XXXXXXXXX", 12), 3},
    {"abc", 4, std::string("abc\0XXXXXXXX", 12), 3},
    {"abc", 8, std::string("abc\0XXXXXXXX", 12), 3},
    {"abcdefgh", 5, std::string("abcd\0XXXXXXX", 12), 8},
    {"", 5, std::string("\0XXXXXXXXXXX", 12), 0},
};

TEST(Strlcpy, CopiesWithinSizeAndReturnsTheSourceLength) {
    for (const CopyCase& t : copy_cases) {
        char dst[BUFFER];
        std::memset(dst, 'X', sizeof dst);
        EXPECT_EQ(support::strlcpy(dst, t.src, t.size), t.result) << t.src << " size " << t.size;
        EXPECT_EQ(std::string(dst, sizeof dst), t.expected) << t.src << " size " << t.size;
    }
}

struct AppendCase {
    std::string initial;  // the whole buffer before the call
    const char* src;
    std::size_t size;
    std::string expected;  // the whole buffer after it
    std::size_t result;
};

// The result is the old length plus the source length: "ab" and "cdef" with size 4 leave "abc" but
// return 2 + 4 = 6. When no terminator lies within size, size stands in for the old length: 4 + 2
// = 6, and with size 0 just 2.
const AppendCase append_cases[] = {
    {std::string("ab\0XXXXXXXXX", 12), "cd", 8, std::string("abcd\0XXXXXXX", 12), 4},
    {std::string("ab\0XXXXXXXXX", 12), "cdef", 4, std::string("abc\0XXXXXXXX", 12), 6},
    {std::string("ab\0XXXXXXXXX", 12), "cdefg", 5, std::string("abcd\0XXXXXXX", 12), 7},
    {std::string("\0XXXXXXXXXXX", 12), "abc", 12, std::string("abc\0XXXXXXXX", 12), 3},
    {std::string("abc\0XXXXXXXX", 12), "", 12, std::string("abc\0XXXXXXXX", 12), 3},
    // Full already: only the terminator stays where it was.
    {std::string("abc\0XXXXXXXX", 12), "de", 4, std::string("abc\0XXXXXXXX", 12), 5},
    // No terminator within size: nothing is written.
    {std::string("abcdXXXXXXXX", 12), "ef", 4, std::string("abcdXXXXXXXX", 12), 6},
    {std::string("abc\0XXXXXXXX", 12), "de", 0, std::string("abc\0XXXXXXXX", 12), 2},
};

TEST(Strlcat, AppendsWithinSizeAndReturnsTheLengthItTriedToCreate) {
    for (const AppendCase& t : append_cases) {
        char dst[BUFFER];
        // Copies twelve bytes, so each initial string must be exactly that long, its inner
        // terminator included.
        std::memcpy(dst, t.initial.data(), sizeof dst);
        EXPECT_EQ(support::strlcat(dst, t.src, t.size), t.result) << t.src << " size " << t.size;
        EXPECT_EQ(std::string(dst, sizeof dst), t.expected) << t.src << " size " << t.size;
    }
}

}  // namespace
