// SPDX-License-Identifier: ISC
// The main flow of seedwell.
#pragma once

#include <cstddef>

namespace entropy {

inline constexpr int DEFAULT_OUTPUT_BYTES = 48;

// Writes the usage text to standard error.
void usage();

// Writes the n output bytes to descriptor fd, as hexadecimal text or raw.
// Returns true when all of them went out; otherwise says at the default
// level what failed, with the error's text, how many bytes of how many were
// written and that the run ends with status 1, and returns false.
[[nodiscard]] bool write_output(int fd, unsigned char* buffer, std::size_t n, bool hex_output);

// One run: options, seeding, output. Returns the exit status: 0 when every
// byte went out, 1 when the output fell short; fatal errors end with 255.
[[nodiscard]] int seedwell_main(int argc, char** argv);

}  // namespace entropy
