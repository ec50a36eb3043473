// SPDX-License-Identifier: ISC
#include "support/progname.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// Checks that the program name is what follows the last slash of a word, handed out as a separate
// block that the caller frees.
struct NameCase {
    const char* word;
    const char* name;
};

const NameCase cases[] = {
    {"/usr/bin/tool", "tool"},
    {"tool", "tool"},
    {"./tool", "tool"},
    // Only the slash separates.
    {"C:\\BIN\\TOOL.EXE", "C:\\BIN\\TOOL.EXE"},
    {"dir/", ""},
    {"", ""},
};

TEST(GetProgname, KeepsWhatFollowsTheLastSlash) {
    for (const NameCase& t : cases) {
        const char* name = support::get_progname(t.word);
        EXPECT_STREQ(name, t.name) << t.word;
        // Holds even when the whole word is kept, as for "tool"; freeing the result would
        // otherwise free a literal.
        EXPECT_NE(name, t.word);
        std::free(const_cast<char*>(name));
    }
    EXPECT_STREQ(support::get_progname(nullptr), "unknown");
}

}  // namespace
