// SPDX-License-Identifier: ISC
// The measured information of a command: what one run's output costs a
// general-purpose compressor that has seen the runs before it.
#pragma once

#include <cstddef>

namespace check {

// One run's output, as far as it was kept.
struct RunOutput {
    unsigned char* data;  // null while empty
    std::size_t length;
};

// The most output the measures keep of all the runs of one command together;
// each run keeps its share, and the bytes past it are not measured.
inline constexpr std::size_t MEASURED_OUTPUT_MAX = 16 * 1024 * 1024;

// The most output that the check of a whole file keeps at once. Every line
// keeps its outputs until its last run, and the runs of all lines are made
// in turns, so a file of many lines shares this among them; otherwise each
// line of a long file of fast writers would add MEASURED_OUTPUT_MAX.
inline constexpr std::size_t FILE_OUTPUT_MAX = 128 * 1024 * 1024;

// How finely the measured information tells a run's cost: the compressor
// writes whole bytes and ends a stream with several more, so a measure
// cannot refute a credit by less than a byte.
inline constexpr double INFORMATION_RESOLUTION = 1.0;

// The measured information of a run, in bytes, from the count outputs
// (count >= 2) in run order: the mean of what runs 2 to count add to one raw
// LZMA stream of all of them, (C(o1 ... oR) - C(o1)) / (R - 1), never below
// 0, where C is the size of the outputs compressed in run order with a
// dictionary of the last few MiB. The stream is a code from which a decoder
// that knows the earlier runs reads each run, so the expected cost of a run
// is at least the entropy of its output given the runs before it: an upper
// bound, estimated from the runs, never a proof that a run carries as much.
// Its cost is linear in the outputs' size. A compressor failure is fatal.
double measured_information(const RunOutput* outputs, int count);

}  // namespace check
