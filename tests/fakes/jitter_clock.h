// SPDX-License-Identifier: ISC
// A scripted clock in the door's monotonic_nsec entry, for tests of the
// timing-jitter source and of what seedwell-check makes of it. Each test
// runs the source in a child process of its own, since the source's state
// is the process's: the child installs the clock, then gathers or records.
#pragma once

#include <cstdint>
#include <vector>

namespace fakes {

// The pieces of work that the source's clock check times before its first
// sample, as seedwell(1) states them.
inline constexpr long CLOCK_CHECK_READS = 64;

// How the clock moves at its read r, counted from 1 after the first
// reading: read 1 ends the clock check's first piece of work, read
// sample_read(s) ends sample s.
using ClockMoves = std::int64_t (*)(long read);

[[nodiscard]] constexpr long sample_read(long sample) { return CLOCK_CHECK_READS + sample; }

// Raw samples of this source as seedwell-check -s recorded them from the
// i386 build (tests/entropy/jitter_samples.bin), enough for a whole
// gathering and its clock check.
const std::vector<unsigned char>& recorded_samples();

// A healthy clock's moves: the recorded samples as the low 8 bits of times
// of a few hundred nanoseconds.
std::int64_t healthy(long read);

// The healthy clock, but going back by a nanosecond at the end of sample s.
template <long s>
std::int64_t back_at(long read) {
    return read == sample_read(s) ? -1 : healthy(read);
}

// Makes the door's clock start at one second and move by moves(r) at each
// read r, with the read fail_read failing (1 for the first reading, 0 for
// none).
void use_clock(ClockMoves moves, long fail_read = 0);

// The reads made of the clock since use_clock.
[[nodiscard]] long clock_reads();

// What the clock moved by at read r.
[[nodiscard]] std::int64_t clock_move(long read);

}  // namespace fakes
