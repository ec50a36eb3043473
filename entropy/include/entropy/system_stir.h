// SPDX-License-Identifier: ISC
// Stirring values of the running process and of the clocks into the
// generator. Entropy amounts are doubles in bytes of entropy.
#pragma once

#include <cstdint>

namespace entropy {

// A time-of-day value as the target's 32-bit fields hold it.
struct TimeOfDay {
    std::int32_t seconds;
    std::int32_t microseconds;
};

// Reads the time of day; failure is fatal ("Couldn't gettimeofday: %s").
[[nodiscard]] TimeOfDay time_of_day();

// The processor time used so far, as the 4-byte value that is stirred in.
[[nodiscard]] std::int32_t cpu_clock();

// Stirs in the process and parent ids, the user and group ids and both
// clocks. Returns the estimate, 1.7.
double seed_from_system_calls();

// Stirs in the 8-byte time of day with the given credit; returns the credit.
double stir_time_of_day(double credit);

// Stirs in the 4-byte processor clock with the given credit; returns it.
double stir_cpu_clock(double credit);

// Milliseconds from start to end in signed 32-bit arithmetic, truncated.
[[nodiscard]] int elapsed_msec(TimeOfDay start, TimeOfDay end);

}  // namespace entropy
