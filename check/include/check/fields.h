// SPDX-License-Identifier: ISC
// The conservative estimate of a command: what its outputs show for certain
// to change from run to run, field by field, as a lower bound to set against
// the compressor's upper one.
#pragma once

#include "check/information.h"

namespace check {

// The min-entropy, in bits, that count values with most of them equal
// (most >= 1) show at least: -log2 of the upper confidence bound (99%) of
// the most common value's probability, most / count plus 2.576 of its
// standard errors, at most 1. Fewer than two values show nothing.
double most_common_value_bits(int most, int count);

// A conservative estimate of the entropy of one run, in bytes, from the
// count outputs of its runs in run order (count >= 2):
// - each output is cut into lines, and each line into words (runs of
//   characters other than digits and blanks) and numbers (runs of digits);
//   a line that has the same words and numbers in the same places in every
//   run is a row of fields, any other line a single field;
// - a field with the same value in every run adds nothing;
// - a number of at most 18 digits adds the least that its values, their
//   changes from run to run and their deviations from the line between its
//   neighbouring runs show (most_common_value_bits of each), so a counter
//   or a clock that steps evenly adds nothing and only its jitter counts;
// - any other field adds most_common_value_bits of its values;
// - no field adds more than log2(count) bits;
// - the fields are counted richest first, and a field that moves with one
//   already counted (numbers whose deviations correlate, words that part
//   the runs alike) is not counted again.
// The sum is given in bytes, no more than most_bytes.
double conservative_estimate(const RunOutput* outputs, int count, double most_bytes);

}  // namespace check
