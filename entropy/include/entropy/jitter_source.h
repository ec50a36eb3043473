// SPDX-License-Identifier: ISC
// The timing-jitter noise source, which gives the generator its strength
// where OpenSSL's own system source is missing. A raw sample is the time, on
// the platform's finest monotonic clock (the door's monotonic_nsec), that one
// short piece of memory-touching work took: 64 byte updates at scattered
// places of a 4 KiB area, each place following from the bytes read before
// it and from the clock. What varies from one piece to the next is the
// CPU's own timing: caches, pipelines, interrupts, the clock read itself.
//
// Each sample is hashed whole into the pool; its low 8 bits, the raw sample
// proper, go through the health tests of NIST SP 800-90B 4.4 and carry the
// credit. The credit per sample is at most half of the smallest min-entropy
// estimate of 90B's non-IID assessment of a million samples of the i386
// build (README: "The timing-jitter source"), and at most 0.5 bit.
//
// State is process-wide: the clock check and the start-up tests run once,
// the health tests go on over every sample after them, and a failure stays
// for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/health_tests.h"

namespace entropy {

// The credit of one raw sample: 1/12 bit.
inline constexpr int JITTER_SAMPLES_PER_BIT = 12;
inline constexpr double JITTER_SAMPLE_BITS = 1.0 / JITTER_SAMPLES_PER_BIT;
// The health tests' false-alarm rate: alpha = 2^-30.
inline constexpr int JITTER_FALSE_ALARM_LOG2 = 30;
// The repetition count test fails on 361 equal samples in a row; the
// adaptive proportion test on 509 samples of a 512-sample window equal to
// its first.
inline constexpr int JITTER_REPETITION_CUTOFF =
    repetition_count_cutoff(JITTER_SAMPLE_BITS, JITTER_FALSE_ALARM_LOG2);
inline constexpr int JITTER_PROPORTION_CUTOFF =
    adaptive_proportion_cutoff(JITTER_SAMPLE_BITS, JITTER_FALSE_ALARM_LOG2);

// Pieces of work timed by the clock check, before the first sample.
inline constexpr int JITTER_CLOCK_CHECK_WORKS = 64;
// The clock must tell at least this many of its steps apart within the
// shortest piece of work of the check.
inline constexpr int JITTER_CLOCK_STEPS_PER_WORK = 16;
// Samples that the start-up tests run over before anything is credited.
inline constexpr int JITTER_STARTUP_SAMPLES = 1024;
// What one gathering credits: the generator's 32 bytes and SP 800-90C's
// 64-bit margin for a full-entropy seed.
inline constexpr int JITTER_SEED_BYTES = 40;
// The samples of one gathering, and so the bound on its work: the check's
// pieces (the first gathering only) and these.
inline constexpr int JITTER_SAMPLES = JITTER_SEED_BYTES * 8 * JITTER_SAMPLES_PER_BIT;

enum JitterVerdict : int {
    JITTER_HEALTHY,
    JITTER_CLOCK_UNREADABLE,     // the clock gave no reading
    JITTER_CLOCK_STILL,          // it did not move over one piece of work
    JITTER_CLOCK_BACK,           // it went back
    JITTER_CLOCK_COARSE,         // it moves only in steps too coarse for the work
    JITTER_REPETITION_COUNT,     // a health test failed: this one
    JITTER_ADAPTIVE_PROPORTION,  // or this one
};

// The source's state of health.
struct JitterStatus {
    JitterVerdict verdict;
    long sample;        // the failing sample, counted from 1; 0 for the clock check
    std::int64_t step;  // JITTER_CLOCK_COARSE: the clock's step in nanoseconds
};

// Where the source stands so far.
[[nodiscard]] JitterStatus jitter_status();

// Room for any text of describe_jitter.
inline constexpr std::size_t JITTER_DESCRIPTION_SIZE = 128;

// Writes what status says into text (at most size bytes, terminated), such
// as "the repetition count test failed at sample 1860" or "the clock moves
// only in steps of 1000000 ns (clock check)".
void describe_jitter(const JitterStatus& status, char* text, std::size_t size);

// The raw sample of a time: its low 8 bits, which the health tests see and
// the credit rests on.
[[nodiscard]] constexpr unsigned char raw_sample(std::int64_t delta) {
    return static_cast<unsigned char>(delta & 0xff);
}

// Takes up to n raw samples into deltas, each a whole time in nanoseconds,
// health-testing the low 8 bits of each; the first call runs the clock check
// first. Returns the number of samples that passed: n, or fewer when a test
// failed (jitter_status says which and where), 0 once one has.
[[nodiscard]] int take_jitter_samples(std::int64_t* deltas, int n);

// What one gathering gave.
struct JitterGathering {
    int samples;          // samples taken
    double credit;        // bytes of entropy credited
    std::int64_t usec;    // the time it took, hashing included
    JitterStatus status;  // the source's health afterwards
};

// Where a gathering hands its samples: stir() in seedwell.
using JitterSink = void (*)(const void* bytes, int length, double credit);

// Takes JITTER_SAMPLES samples and hands them to sink in one piece,
// credited JITTER_SEED_BYTES when every one of them passed the tests, the
// start-up tests' first 1024 included (90B 4.3 lets those serve once the
// start-up tests have passed), and nothing otherwise: a failure anywhere in
// a gathering withdraws its whole credit, and every gathering after it
// takes no sample at all.
JitterGathering gather_jitter(JitterSink sink);

// The pool's hook where OpenSSL's system source is missing: gathers into
// the pool through stir() and says at -vv what the source gave or why it
// gave nothing. Returns the bytes credited.
double stir_jitter();

}  // namespace entropy
