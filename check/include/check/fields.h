// SPDX-License-Identifier: ISC
// The conservative estimate of a command: what its outputs show for certain
// to change from run to run, as a lower figure to set against the
// compressor's upper one.
#pragma once

#include "check/information.h"

namespace check {

// The min-entropy, in bits, that count values with most of them equal
// (most >= 1) show at least: -log2 of the upper confidence bound (99%) of
// the most common value's probability, most / count plus 2.576 of its
// standard errors, at most 1. Fewer than two values show nothing.
double most_common_value_bits(int most, int count);

// How a line's runs fall apart: runs of one class are alike in everything
// that its estimate counted. A line's grouping is kept so that the lines of
// a file can be estimated together.
struct Grouping {
    int count;       // runs
    int first;       // the first run that has a residual, 0 to 2
    int* values;     // for each run, the class of what was counted
    int* residuals;  // for each run from first, the class of its trend-free part
    double bits;     // what the grouping shows, at most the estimate's cap
};

// A conservative estimate of the entropy of one run, in bytes, from the
// count outputs of its runs in run order (count >= 2), at most most_bytes:
// - each output is cut into lines, and each line into tokens: words and
//   numbers (runs of letters and digits, a decimal point between digits
//   included) and single marks; blanks only separate them. A line that has
//   as many tokens in every run is a row of fields; any other line, one
//   that comes and goes or changes its shape, is a single field;
// - a field whose tokens are all decimal numbers, or all hexadecimal ones
//   (with or without 0x), is a number; one whose tokens all have the same
//   shape of digits and letters is cut into those; any other is a word;
// - a number loses its trend: it is taken as its values, their changes from
//   run to run, or the changes of those, whichever repeats most over the
//   runs that all three cover, so that a counter or an evenly stepping clock
//   shows nothing and only its jitter counts; numbers are taken modulo 2^64;
// - a field counts, richest first, only where it parts the runs more finely
//   than the fields counted before it, of any kind; what the counted fields
//   show together is the most-common-value bound of their values' classes
//   and of their trend-free classes, whichever is lower;
// - so no line shows more than its distinct whole outputs do.
// When grouping is not null it receives the line's grouping, to be released
// with release_grouping.
double conservative_estimate(const RunOutput* outputs, int count, double most_bytes,
                             Grouping* grouping = nullptr);

// What the lines whose groupings are given show together, in bits: their
// groupings counted as fields are, richest first, each where it parts the
// runs more finely than those before it. All have the same count of runs.
double joint_bits(const Grouping* groupings, int lines);

void release_grouping(Grouping* grouping);

}  // namespace check
