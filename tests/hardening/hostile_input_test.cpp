// Hostile arguments, environment values and command files: every one ends
// with the program's own message or its normal result, never with a crash,
// a hang or a sanitizer report.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hardening/hardening.h"
#include "tests/harness/program.h"

namespace {

using hardening::ended_cleanly;
using hardening::refused_with;
using harness::ProgramRun;
using harness::TestTree;

TEST(HostileArguments, ByteCountsAtAndBeyondTheLimitsOfInt) {
    struct Case {
        const char* arg;
        bool too_large;        // INT_MAX bytes: more than the program may get
        std::size_t bytes;     // otherwise: bytes emitted, 0 for the refusal
    };
    const Case cases[] = {
        {"2147483647", true, 0},
        {"99999999999", true, 0},  // saturates at INT_MAX, never wraps
        {"-2147483648", false, 0},
        {"-99999999999", false, 0},
        {"  +12", false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        TestTree tree;
        auto options = tree.options({"-X", "-b", c.arg});
        ProgramRun r;
        if (c.too_large) {
            // Either the allocation is refused, which the sanitizers'
            // allocator does above 256 MB here, or all the bytes go to the
            // null device; the test never holds 2 GB itself.
            options.env.emplace_back("ASAN_OPTIONS", hardening::asan_options_with("max_allocation_size_mb=256"));
            options.stdout_kind = harness::StdoutKind::File;
            options.stdout_path = "/dev/null";
            r = harness::run_seedwell(options);
            ASSERT_TRUE(ended_cleanly(r));
            if (r.status != 0) {
                EXPECT_TRUE(refused_with(r, "xmalloc: out of memory (allocating 2147483647 bytes)"));
            }
        } else if (c.bytes == 0) {
            r = harness::run_seedwell(options);
            EXPECT_TRUE(refused_with(r, "Invalid number of output bytes"));
        } else {
            r = harness::run_seedwell(options);
            ASSERT_TRUE(ended_cleanly(r));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.size(), c.bytes);
        }
    }
}

}  // namespace
