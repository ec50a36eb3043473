// SPDX-License-Identifier: ISC
#include "entropy/system_stir.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entropy/system_calls.h"
#include "portability/user_db.h"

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

// One call that reached the generator.
struct Stir {
    std::string bytes;
    double credit;
};

std::vector<Stir> stirs;

class SystemStir : public ::testing::Test {
  protected:
    void SetUp() override {
        stirs.clear();
        entropy::system_calls.rand_add = [](const void* buffer, int length, double credit) {
            stirs.push_back(
                {std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(length)),
                 credit});
        };
    }
    void TearDown() override { entropy::restore_system_calls(); }
};

template <typename T>
std::string bytes_of(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T value_of(const Stir& stir) {
    T value{};
    EXPECT_EQ(stir.bytes.size(), sizeof value);
    std::memcpy(&value, stir.bytes.data(), std::min(sizeof value, stir.bytes.size()));
    return value;
}

std::int64_t usec_of(entropy::TimeOfDay t) {
    return static_cast<std::int64_t>(t.seconds) * 1000000 + t.microseconds;
}

// The stirred time of day lies between the two readings around it.
void expect_time_between(const Stir& stir, entropy::TimeOfDay before, entropy::TimeOfDay after) {
    auto stirred = value_of<entropy::TimeOfDay>(stir);
    EXPECT_LE(usec_of(before), usec_of(stirred));
    EXPECT_LE(usec_of(stirred), usec_of(after));
}

void expect_clock_between(const Stir& stir, std::int32_t before, std::int32_t after) {
    auto stirred = value_of<std::int32_t>(stir);
    EXPECT_LE(before, stirred);
    EXPECT_LE(stirred, after);
}

TEST_F(SystemStir, TheClocksAreHandedOverWithTheCreditGiven) {
    entropy::TimeOfDay before = entropy::time_of_day();
    EXPECT_DOUBLE_EQ(entropy::stir_time_of_day(0.05), 0.05);
    entropy::TimeOfDay after = entropy::time_of_day();
    std::int32_t ticks_before = entropy::cpu_clock();
    EXPECT_DOUBLE_EQ(entropy::stir_cpu_clock(-0.5), -0.5);
    std::int32_t ticks_after = entropy::cpu_clock();

    ASSERT_EQ(stirs.size(), 2u);
    expect_time_between(stirs[0], before, after);
    EXPECT_EQ(stirs[0].credit, 0.05);
    expect_clock_between(stirs[1], ticks_before, ticks_after);
    EXPECT_EQ(stirs[1].credit, -0.5);
}

TEST_F(SystemStir, EveryProcessValueAndClockReachesTheGeneratorWithItsCredit) {
    // Values that the process's calls answer through the door, each of
    // bytes that no other holds.
    entropy::system_calls.getpid = [] { return pid_t{0x01020304}; };
    entropy::system_calls.getppid = [] { return pid_t{0x05060708}; };
    entropy::system_calls.getgid = [] { return gid_t{0x090a0b0c}; };
    entropy::system_calls.gettimeofday = [](struct timeval* tv, void*) {
        tv->tv_sec = 0x0d0e0f10;
        tv->tv_usec = 0x00111213;
        return 0;
    };
    entropy::system_calls.cpu_clock = [] { return std::clock_t{0x14151617}; };

    EXPECT_DOUBLE_EQ(entropy::seed_from_system_calls(), 1.7);

    // However the values are grouped into calls, each reaches the
    // generator, and the credits handed over add up to those of the
    // process ids (0.5 each), the time of day (1.0) and the CPU clock (0.5).
    std::string stirred;
    double credit = 0.0;
    for (const Stir& stir : stirs) {
        stirred += stir.bytes;
        credit += stir.credit;
    }
    const std::string values[] = {
        bytes_of<std::int32_t>(0x01020304),
        bytes_of<std::int32_t>(0x05060708),
        bytes_of<std::int32_t>(static_cast<std::int32_t>(portability::getuid())),
        bytes_of<std::int32_t>(0x090a0b0c),
        bytes_of(entropy::TimeOfDay{0x0d0e0f10, 0x00111213}),
        bytes_of<std::int32_t>(0x14151617),
    };
    for (const std::string& value : values) {
        EXPECT_NE(stirred.find(value), std::string::npos);
    }
    EXPECT_DOUBLE_EQ(credit, 2.5);
}

TEST_F(SystemStir, ATimeOfDayPast2038IsStirredAsItsLowThirtyTwoBits) {
    // The stirred record keeps its two 32-bit fields; 2040-01-01 is
    // 0x83AA7E80 seconds, whose low 32 bits read as a negative field.
    entropy::system_calls.gettimeofday = [](struct timeval* tv, void*) {
        tv->tv_sec = 2208988800;
        tv->tv_usec = 999999;
        return 0;
    };
    static_assert(sizeof(time_t) == 8, "the build uses 64-bit time");
    EXPECT_DOUBLE_EQ(entropy::stir_time_of_day(1.0), 1.0);
    ASSERT_EQ(stirs.size(), 1u);
    const std::string expected =
        bytes_of<std::uint32_t>(0x83AA7E80u) + bytes_of<std::int32_t>(999999);
    EXPECT_EQ(stirs[0].bytes, expected);
}

TEST_F(SystemStir, ATimeOfDayThatCannotBeReadEndsTheRun) {
    entropy::fail_system_call(entropy::CALL_GETTIMEOFDAY, 1, EFAULT);
    EXPECT_EXIT(static_cast<void>(entropy::stir_time_of_day(1.0)), ::testing::ExitedWithCode(255),
                "^Couldn't gettimeofday: Bad address\r\n$");
    EXPECT_TRUE(stirs.empty());
}

}  // namespace
