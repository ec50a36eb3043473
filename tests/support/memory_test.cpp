// SPDX-License-Identifier: ISC
#include "support/memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "support/log.h"

// Under AddressSanitizer the exact size of a block can be asked for.
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
// Exists only in builds where the compiler defines __SANITIZE_ADDRESS__. The block size checks
// below sit under #ifdef, so other builds run the same tests without them.
#define SUPPORT_TEST_BLOCK_SIZE(p) __sanitizer_get_allocated_size(p)
#endif

namespace {

using namespace support;

// The largest request that can never be met in a 32-bit address space.
constexpr std::size_t HUGE_SIZE = SIZE_MAX - 64;

// Bridges a variadic call to format_alloc, which takes a va_list. The result is held in a variable
// because va_end has to run before the return.
int call_format_alloc(char** out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = format_alloc(out, format, args);
    va_end(args);
    return result;
}

// AddressSanitizer notes a failed huge allocation on standard error before
// handing back null; its notes start with "==".
std::string without_sanitizer_notes(const std::string& err) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        // A line is taken together with its newline, so the \r\n of a kept message survives. A
        // last line without a newline runs to the end of the string.
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(start, 2, "==") != 0) {
            kept += err.substr(start, end - start);
        }
        start = end;
    }
    return kept;
}

// One call that must end the process, with the text it must leave on standard error, given without
// the closing \r\n.
struct FatalCase {
    const char* name;
    std::function<void()> call;
    std::string message;
};

// The byte counts assume a 32-bit size_t: 4294967295 - 64 = 4294967231. There 65536 * 65537 wraps
// to 65536, while 65536 * 65536 wraps to exactly 0. For the second product xcalloc must report the
// overflow but xrealloc a zero size, so the two cannot share one order of checks.
const FatalCase fatal_cases[] = {
    {"xmalloc zero", [] { (void)xmalloc(0); }, "xmalloc: zero size"},
    {"xmalloc huge", [] { (void)xmalloc(HUGE_SIZE); },
     "xmalloc: out of memory (allocating 4294967231 bytes)"},
    {"xcalloc zero count", [] { (void)xcalloc(0, 8); }, "xcalloc: zero size"},
    {"xcalloc zero size", [] { (void)xcalloc(8, 0); }, "xcalloc: zero size"},
    {"xcalloc overflow", [] { (void)xcalloc(65536, 65537); }, "xcalloc: nmemb * size > SIZE_T_MAX"},
    {"xcalloc product wraps to 0", [] { (void)xcalloc(65536, 65536); },
     "xcalloc: nmemb * size > SIZE_T_MAX"},
    {"xcalloc huge", [] { (void)xcalloc(1, HUGE_SIZE); },
     "xcalloc: out of memory (allocating 4294967231 bytes)"},
    {"xrealloc zero count", [] { (void)xrealloc(nullptr, 0, 8); }, "xrealloc: zero size"},
    {"xrealloc product wraps to 0", [] { (void)xrealloc(nullptr, 65536, 65536); },
     "xrealloc: zero size"},
    {"xrealloc overflow", [] { (void)xrealloc(nullptr, 65536, 65537); },
     "xrealloc: nmemb * size > SIZE_T_MAX"},
    {"xrealloc huge", [] { (void)xrealloc(nullptr, 1, HUGE_SIZE); },
     "xrealloc: out of memory (new_size 4294967231 bytes)"},
    {"xrealloc huge resize", [] { (void)xrealloc(xmalloc(16), HUGE_SIZE, 1); },
     "xrealloc: out of memory (new_size 4294967231 bytes)"},
    {"xfree null", [] { xfree(nullptr); }, "xfree: NULL pointer given as argument"},
    // A wide character that the C locale cannot convert makes formatting fail.
    {"xasprintf failure",
     [] {
         char* s;
         xasprintf(&s, "%ls", L"\x0100");
     },
     "xasprintf: could not allocate memory"},
};

// Runs each case in a child process, because a call that behaves as expected ends the process it
// runs in.
TEST(AllocationWrappers, FailuresEndTheRunWith255AndTheirMessage) {
    for (const FatalCase& t : fatal_cases) {
        const support_test::ChildRun run = support_test::run_child([&] {
            // With 1 as the last argument the messages go to standard error, where run.err picks
            // them up for the comparison below.
            log_init("test", INFO, USER, 1);
            // Output still buffered when the run ends is lost.
            std::printf("pending");
            t.call();
        });
        EXPECT_TRUE(run.exited) << t.name;
        EXPECT_EQ(run.status, 255) << t.name;
        EXPECT_EQ(without_sanitizer_notes(run.err), t.message + "\r\n") << t.name;
        EXPECT_EQ(run.out, "") << t.name;
    }
}

TEST(AllocationWrappers, SuccessfulCallsGiveUsableBlocks) {
    auto* zeroed = static_cast<unsigned char*>(xcalloc(7, 9));
    // 7 * 9 = 63 bytes, the whole block.
    for (int i = 0; i < 63; ++i) {
        EXPECT_EQ(zeroed[i], 0) << i;
    }
    xfree(zeroed);

    // A null block is allocated afresh; a resize keeps the contents.
    auto* grown = static_cast<char*>(xrealloc(nullptr, 3, 4));
    // Fills the 3 * 4 = 12 bytes to the last one and leaves no terminator, which is why the
    // comparison below passes the length.
    std::memcpy(grown, "abcdefghijkl", 12);
    // The block may move when it grows to 100 * 10 = 1000 bytes, so the returned pointer has to
    // replace the old one.
    grown = static_cast<char*>(xrealloc(grown, 100, 10));
    EXPECT_EQ(std::string(grown, 12), "abcdefghijkl");
    // Writes to the full new size, so that a block that came out too small shows up under
    // AddressSanitizer.
    std::memset(grown, 0, 1000);
    xfree(grown);

    void* block = xmalloc(1);
    xfree(block);
}

TEST(Xstrdup, CopiesOrPassesNullOn) {
    EXPECT_EQ(xstrdup(nullptr), nullptr);
    char* empty = xstrdup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
#ifdef SUPPORT_TEST_BLOCK_SIZE
    // One byte for the terminator and nothing more.
    EXPECT_EQ(SUPPORT_TEST_BLOCK_SIZE(empty), 1u);
#endif
    xfree(empty);
    const char text[] = "a text";
    char* copy = xstrdup(text);
    // A different address shows that the copy has storage of its own, which the caller must free.
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    xfree(copy);
}

// The first block has 128 bytes. 127 characters and their terminator fill it exactly; 128
// characters need 129 bytes, so from there on the block is resized to length + 1.
struct FormatCase {
    std::size_t length;
    std::size_t block;  // the size of the block handed out
};

TEST(FormatAlloc, FitsTheFirstBlockOrResizesToTheLength) {
    for (const FormatCase t :
         {FormatCase{0, 128}, FormatCase{127, 128}, FormatCase{128, 129}, FormatCase{5000, 5001}}) {
        // Two conversions, so that a second pass over a spent argument list
        // would show.
        const std::string head(t.length / 2, 'h');
        const std::string tail(t.length - head.size(), 't');
        char* out = nullptr;
        const int result = call_format_alloc(&out, "%s%s", head.c_str(), tail.c_str());
        EXPECT_EQ(result, static_cast<int>(t.length));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), head + tail);
#ifdef SUPPORT_TEST_BLOCK_SIZE
        EXPECT_EQ(SUPPORT_TEST_BLOCK_SIZE(out), t.block) << t.length;
#endif
        std::free(out);
    }
}

TEST(FormatAlloc, FailureGivesNullAndEnomem) {
    // Starts as a non-null address, so that the null seen afterwards must have been stored by the
    // call.
    char* out = reinterpret_cast<char*>(&out);
    errno = 0;
    EXPECT_EQ(call_format_alloc(&out, "%ls", L"\x0100"), -1);
    EXPECT_EQ(out, nullptr);
    // The cause is a failed conversion rather than a lack of memory, yet the caller is told
    // ENOMEM.
    EXPECT_EQ(errno, ENOMEM);
}

TEST(Xasprintf, ReturnsTheLengthAndTheText) {
    char* out = nullptr;
    // The text seed-48 has seven characters; the terminator is not counted.
    EXPECT_EQ(xasprintf(&out, "%s-%d", "seed", 48), 7);
    EXPECT_STREQ(out, "seed-48");
    xfree(out);
}

}  // namespace
