// SPDX-License-Identifier: ISC
// The main flow of seedwell-check: measures every command of a command file
// on this host and reports what each one is worth.
#pragma once

#include <cstdio>

namespace check {

inline constexpr int DEFAULT_RUNS = 5;
inline constexpr int MIN_RUNS = 2;
inline constexpr int MAX_RUNS = 10000;
inline constexpr double DEFAULT_SLOW_MSEC = 20.0;

// Exit statuses besides those of the summary.
inline constexpr int STATUS_USAGE = 2;

// What the command line asks for.
struct Options {
    const char* file = nullptr;  // the command file to check
    const char* copy = nullptr;  // where to write the file with suggested estimates, or null
    int runs = DEFAULT_RUNS;
    double slow_msec = DEFAULT_SLOW_MSEC;
    bool json = false;
    bool strict = false;   // unproven lines fail the check too
    long samples = 0;      // raw samples of the timing-jitter source to record instead, or 0
    bool openssl = false;  // draw through OpenSSL's configuration instead, and say what served
};

// Writes the usage text to out.
void usage(std::FILE* out);

// Reads the command line into options. Returns -1 to go on, else the
// status to end with: 0 after --help, -h or --version (their text on
// standard output), STATUS_USAGE after a usage error (its message and the
// usage on standard error).
int parse_options(int argc, char** argv, Options* options);

// One check: options, loading, running, report. Returns the exit status: 0
// when at least 16 lines add information and none is over-credited (nor,
// with -u, unproven), 1 otherwise, STATUS_USAGE for a usage error; a file
// that cannot be read is fatal (255), as it is to seedwell.
int seedwell_check_main(int argc, char** argv);

}  // namespace check
