// SPDX-License-Identifier: ISC
// The simulated host without a system entropy source is what the seeding
// tests rely on: an ordinary OpenSSL program must fail there, and succeed
// on this host.
#include <gtest/gtest.h>

#include "program.h"

namespace {

TEST(EntropyLessHost, AnOrdinaryOpenSSLProgramFindsNoEntropyThere) {
    harness::ProgramOptions options;
    options.args = {"16"};
    const harness::ProgramRun plain = harness::run_program(RAND_PROBE, options);
    ASSERT_TRUE(plain.exited);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.size(), 33u);

    const harness::ProgramRun run = harness::run_entropy_less(RAND_PROBE, options);
    ASSERT_TRUE(run.exited);
    if (run.status == harness::ENTROPY_LESS_SKIP) {
        GTEST_SKIP() << run.err;
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("RAND_bytes failed"), std::string::npos) << run.err;
}

}  // namespace
