// SPDX-License-Identifier: ISC
// The main flow of seedwell-check: measures every command of a command file
// on this host and reports what each one is worth.
#pragma once

#include <cstdio>

namespace check {

inline constexpr int DEFAULT_RUNS = 5;
inline constexpr int MIN_RUNS = 2;
inline constexpr int MAX_RUNS = 100;
inline constexpr double DEFAULT_SLOW_MSEC = 20.0;

// Exit statuses besides those of the summary.
inline constexpr int STATUS_USAGE = 2;

// Writes the usage text to out.
void usage(std::FILE* out);

// One check: options, loading, running, report. Returns the exit status: 0
// when seedwell would run on the file and no line is over-credited, 1
// otherwise, STATUS_USAGE for a usage error; a file that cannot be read is
// fatal (255), as it is to seedwell.
int seedwell_check_main(int argc, char** argv);

}  // namespace check
