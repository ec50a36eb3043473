// SPDX-License-Identifier: ISC
#include "entropy/health_tests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using entropy::HealthFailure;

// Small cutoffs, so that each case can be read sample by sample: a run of 4
// equal samples fails, and so do 6 samples of a window equal to its first.
constexpr int RUN_CUTOFF = 4;
constexpr int WINDOW_CUTOFF = 6;
constexpr int W = entropy::ADAPTIVE_PROPORTION_WINDOW;

// n samples that fail neither test: none repeats the one before, and each
// window's first (a 0) is the only one of its kind in the window. None is
// 7, 8 or 9.
std::vector<unsigned char> distinct(int n) {
    std::vector<unsigned char> samples;
    for (int i = 0; i < n; ++i) {
        samples.push_back(static_cast<unsigned char>(i % W == 0 ? 0 : 10 + i % 240));
    }
    return samples;
}

// distinct(n) with value at the given positions, counted from 1.
std::vector<unsigned char> with_at(int n, unsigned char value, const std::vector<int>& positions) {
    std::vector<unsigned char> samples = distinct(n);
    for (int position : positions) {
        samples[static_cast<std::size_t>(position - 1)] = value;
    }
    return samples;
}

struct Case {
    const char* what;
    std::vector<unsigned char> samples;
    HealthFailure failure;
    long failed_at;
};

TEST(HealthTests, EachTestFailsAtTheSampleThatReachesItsCutoff) {
    const Case cases[] = {
        {"a run one short of the cutoff", with_at(600, 7, {10, 11, 12}), entropy::HEALTH_PASSING,
         0},
        {"a run that reaches it", with_at(600, 7, {10, 11, 12, 13}),
         entropy::HEALTH_REPETITION_COUNT, 13},
        {"a run broken by one other sample", with_at(600, 7, {10, 11, 12, 14, 15, 16}),
         entropy::HEALTH_PASSING, 0},
        {"the window's first sample five times, apart", with_at(600, 7, {1, 100, 200, 300, 512}),
         entropy::HEALTH_PASSING, 0},
        {"and a sixth time in the window", with_at(600, 7, {1, 100, 200, 300, 400, 512}),
         entropy::HEALTH_ADAPTIVE_PROPORTION, 512},
        {"a sixth time just past the window",
         with_at(600, 7, {1, 100, 200, 300, 400, W + 1, W + 2}), entropy::HEALTH_PASSING, 0},
        {"a sample other than the window's first", with_at(600, 8, {2, 100, 200, 300, 400, 500}),
         entropy::HEALTH_PASSING, 0},
        {"the next window starts afresh at its own first",
         with_at(2 * W, 9, {W + 1, W + 50, W + 60, W + 70, W + 80, W + 90}),
         entropy::HEALTH_ADAPTIVE_PROPORTION, W + 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        entropy::HealthTests tests = entropy::start_health_tests(RUN_CUTOFF, WINDOW_CUTOFF);
        long first_false = 0;
        for (std::size_t i = 0; i < c.samples.size() && first_false == 0; ++i) {
            if (!entropy::test_sample(&tests, c.samples[i])) {
                first_false = static_cast<long>(i) + 1;
            }
        }
        EXPECT_EQ(tests.failure, c.failure);
        EXPECT_EQ(tests.failed_at, c.failed_at);
        EXPECT_EQ(first_false, c.failed_at);
    }
}

TEST(HealthTests, AFailureStaysWhateverFollows) {
    entropy::HealthTests tests = entropy::start_health_tests(RUN_CUTOFF, WINDOW_CUTOFF);
    for (int i = 0; i < RUN_CUTOFF - 1; ++i) {
        EXPECT_TRUE(entropy::test_sample(&tests, 7));
    }
    EXPECT_FALSE(entropy::test_sample(&tests, 7));
    for (unsigned char sample : distinct(2 * W)) {
        EXPECT_FALSE(entropy::test_sample(&tests, sample));
    }
    EXPECT_EQ(tests.failure, entropy::HEALTH_REPETITION_COUNT);
    EXPECT_EQ(tests.failed_at, RUN_CUTOFF);
}

TEST(HealthTests, TheCutoffsAreThoseOf90BsFormulas) {
    // The repetition count cutoff is 1 + ceil(alpha_log2 / H); the adaptive
    // proportion cutoffs are 90B's own table (alpha 2^-20, a window of 512)
    // and, for 1/12 bit and 2^-30, the binomial tail computed apart with
    // 60-digit arithmetic.
    EXPECT_EQ(entropy::repetition_count_cutoff(2.0, 20), 11);
    EXPECT_EQ(entropy::repetition_count_cutoff(1.0 / 12, 30), 361);
    EXPECT_EQ(entropy::repetition_count_cutoff(0.3, 20), 68);
    EXPECT_EQ(entropy::adaptive_proportion_cutoff(0.5, 20), 410);
    EXPECT_EQ(entropy::adaptive_proportion_cutoff(1.0, 20), 311);
    EXPECT_EQ(entropy::adaptive_proportion_cutoff(1.0 / 12, 30), 509);
    EXPECT_EQ(entropy::adaptive_proportion_cutoff(0.25, 40), 483);
}

}  // namespace
