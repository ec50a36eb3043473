// SPDX-License-Identifier: ISC
#include "entropy/system_stir.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "entropy/seed_pool.h"
#include "entropy/system_calls.h"
#include "support/log.h"

namespace entropy {

TimeOfDay time_of_day() {
    struct timeval tv;
    if (sys::gettimeofday(&tv, nullptr) == -1) {
        support::log_fatal("Couldn't gettimeofday: %s", std::strerror(errno));
    }
    return TimeOfDay{static_cast<std::int32_t>(tv.tv_sec), static_cast<std::int32_t>(tv.tv_usec)};
}

double stir_time_of_day(double credit) {
    TimeOfDay now = time_of_day();
    static_assert(sizeof now == 8, "the time of day is stirred as two 32-bit fields");
    stir(&now, sizeof now, credit);
    return credit;
}

std::int32_t cpu_clock() { return static_cast<std::int32_t>(sys::cpu_clock()); }

double stir_cpu_clock(double credit) {
    std::int32_t ticks = cpu_clock();
    stir(&ticks, sizeof ticks, credit);
    return credit;
}

double seed_from_system_calls() {
    std::int32_t value = sys::getpid();
    stir(&value, sizeof value, 0.5);
    value = sys::getppid();
    stir(&value, sizeof value, 0.5);

    double estimate = 0.2;
    value = static_cast<std::int32_t>(sys::getuid());
    stir(&value, sizeof value, 0.0);
    value = static_cast<std::int32_t>(sys::getgid());
    stir(&value, sizeof value, 0.0);

    estimate += stir_time_of_day(1.0);
    estimate += stir_cpu_clock(0.5);
    return estimate;
}

int elapsed_msec(TimeOfDay start, TimeOfDay end) {
    // The target computes this in wrapping 32-bit arithmetic; unsigned
    // intermediates give the same bits without signed overflow.
    std::uint32_t seconds =
        static_cast<std::uint32_t>(end.seconds) - static_cast<std::uint32_t>(start.seconds);
    std::uint32_t micros = static_cast<std::uint32_t>(end.microseconds) -
                           static_cast<std::uint32_t>(start.microseconds);
    std::int32_t total = static_cast<std::int32_t>(seconds * 1000000u + micros);
    return total / 1000;
}

}  // namespace entropy
