// SPDX-License-Identifier: ISC
#include "support/path_separator.h"

#include <gtest/gtest.h>

namespace {

// Checks that slash and backslash alone count as path separators, and that the search for the last
// one returns a pointer into the string it was given, or null when there is none.
TEST(PathSeparator, SlashAndBackslashOnly) {
    EXPECT_NE(support::is_path_separator('/'), 0);
    EXPECT_NE(support::is_path_separator('\\'), 0);
    // 0x2f + 0x80 and 0x5c + 0x80 are the two separators with the high bit set; a check that
    // looked at seven bits would wrongly accept them.
    for (int c : {0, int{':'}, int{'.'}, int{'a'}, int{' '}, 0x2f + 0x80, 0x5c + 0x80, -1}) {
        EXPECT_EQ(support::is_path_separator(c), 0) << c;
    }
}

TEST(PathSeparator, LastSeparatorOfEachString) {
    struct Case {
        const char* text;
        long offset;  // of the expected separator; -1 for none
    };
    const Case cases[] = {
        {"C:\\BIN\\TOOL.EXE", 6},
        {"a/b/c", 3},
        {"name", -1},
        {"", -1},
        {"/", 0},
        {"a/b\\c", 3},
        {"a\\b/c", 3},
        {"dir/", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* found = support::last_path_separator(c.text);
        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, c.text + c.offset);
        }
    }
    EXPECT_EQ(support::last_path_separator(nullptr), nullptr);
}

}  // namespace
