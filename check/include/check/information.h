// SPDX-License-Identifier: ISC
// The measured information of a command: what one run's output adds beyond
// the outputs of the other runs, as a general-purpose compressor sees it.
#pragma once

#include <cstddef>

namespace check {

// One run's output, as far as it was kept.
struct RunOutput {
    unsigned char* data;  // null while empty
    std::size_t length;
};

// The most output the measure keeps of all the runs of one command together;
// each run keeps its share, and the bytes past it are not measured.
inline constexpr std::size_t MEASURED_OUTPUT_MAX = 4 * 1024 * 1024;

// The most output that the check of a whole file keeps at once. Every line
// keeps its outputs until its last run, and the runs of all lines are made
// in turns, so a file of many lines shares this among them; otherwise each
// line of a long file of fast writers would add MEASURED_OUTPUT_MAX.
inline constexpr std::size_t FILE_OUTPUT_MAX = 64 * 1024 * 1024;

// What the runs of a command add, in bytes.
struct Information {
    int median;  // the measured information of a run
    int least;   // the least that any one run added
    int most;    // the most that any one run added
};

// The information that each of the count outputs (count >= 2) adds beyond
// the others: for each run i, C(all outputs) - C(all outputs but run i),
// never below 0, where C is the size of the outputs concatenated in run
// order and compressed as a raw LZMA stream with a dictionary that holds them all.
// The measured information is the median of these, the lower of the two
// middle ones for an even count. It is an upper bound on the entropy of a
// run against an observer who knows the other runs, not a proof of it. A
// compressor failure is fatal.
Information measured_information(const RunOutput* outputs, int count);

}  // namespace check
