// SPDX-License-Identifier: ISC
// The command-line option parser. Lives in the system's namespace so that the
// C library's getopt and its variables stay untouched for everyone else.
#pragma once

namespace support {

extern int optind;
extern int opterr;
extern int optopt;
extern char* optarg;

// Scans one option character per call. Returns the option, '?' for an
// unknown option or a missing argument (':' for the latter when optstring
// begins with ':'), or -1 at the end of the options.
[[nodiscard]] int getopt(int argc, char* const argv[], const char* optstring);

// Puts the parser back to its initial state (optind 1, empty scan position)
// so that a second argument vector can be parsed; used by tests.
void getopt_reset();

}  // namespace support
