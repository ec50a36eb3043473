// SPDX-License-Identifier: ISC
#include "entropy/system_stir.h"

#include <gtest/gtest.h>

namespace {

using entropy::elapsed_msec;
using entropy::TimeOfDay;

TEST(ElapsedMsec, SignedThirtyTwoBitDifferenceTruncatedTowardZero) {
    struct Case {
        const char* what;
        TimeOfDay start, end;
        int msec;
    };
    const Case cases[] = {
        {"same moment", {100, 500}, {100, 500}, 0},
        {"below a millisecond", {100, 0}, {100, 999}, 0},
        {"microseconds borrow from the seconds", {100, 900000}, {101, 100000}, 200},
        {"199.999 milliseconds are 199", {7, 0}, {7, 199999}, 199},
        {"set back by less than a millisecond", {100, 999}, {100, 0}, 0},
        {"set back by 1.5 milliseconds", {100, 1500}, {100, 0}, -1},
        {"set back by a second", {101, 0}, {100, 0}, -1000},
        // 2148 seconds are 2148000000 microseconds, beyond INT32_MAX: the
        // difference wraps as the target's 32-bit arithmetic does.
        {"wraps in 32 bits", {0, 0}, {2148, 0}, -2146967},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(elapsed_msec(c.start, c.end), c.msec) << c.what;
    }
}

TEST(SystemStir, EstimatesAreTheCreditsGiven) {
    EXPECT_DOUBLE_EQ(entropy::stir_time_of_day(0.05), 0.05);
    EXPECT_DOUBLE_EQ(entropy::stir_cpu_clock(0.5), 0.5);
    EXPECT_DOUBLE_EQ(entropy::seed_from_system_calls(), 1.7);
}

}  // namespace
