// SPDX-License-Identifier: ISC
// The timing-jitter source of seedwell on this host: its report, and the
// recorder of its raw samples for an outside assessment (NIST SP 800-90B's
// estimators).
#pragma once

#include <cstdio>

namespace check {

// The most raw samples that one recording writes.
inline constexpr long MAX_RECORDED_SAMPLES = 1000000000;

// Writes count raw samples of the source to standard output, one byte each:
// the low 8 bits of each sample's time, the bits that the health tests see
// and the credit rests on, taken as seedwell takes them from a fresh start.
// Returns 0; or 1, having said why on standard error, when the source fails
// its clock check or a health test (the samples before it are written) or
// the output takes fewer bytes.
int record_jitter_samples(long count);

// Makes one gathering of the source, as seedwell makes it where OpenSSL's
// system source is missing, hashing its samples as the pool does, and
// prints what it showed: one line of text, or a JSON line of
// {"kind":"jitter",...} when json is set.
void print_jitter_report(std::FILE* out, bool json);

}  // namespace check
