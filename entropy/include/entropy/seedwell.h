// SPDX-License-Identifier: ISC
// The main flow of seedwell.
#pragma once

namespace entropy {

inline constexpr int DEFAULT_OUTPUT_BYTES = 48;

// Writes the usage text to standard error.
void usage();

// One run: options, seeding, output. Returns the exit status: 0 when every
// byte went out, 1 when the output fell short; fatal errors end with 255.
[[nodiscard]] int seedwell_main(int argc, char** argv);

}  // namespace entropy
