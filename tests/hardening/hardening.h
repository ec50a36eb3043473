// SPDX-License-Identifier: ISC
// What the hardening tests share: the checks that a run ended the way a
// sound program ends, whatever it was handed.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"

namespace hardening {

// The run ended by exit (no signal, no time-out), and no sanitizer spoke.
::testing::AssertionResult ended_cleanly(const harness::ProgramRun& run);

// ended_cleanly, with status 255, nothing on standard output and the log
// line message (followed by CR LF) on standard error.
::testing::AssertionResult refused_with(const harness::ProgramRun& run, const std::string& message);

// The test run's ASAN_OPTIONS with the given options appended.
std::string asan_options_with(const std::string& extra);

// Starts seedwell with the options' arguments and environment (built as the
// harness builds it) and all three standard descriptors on the null
// device, without waiting for it. Returns its process id, or -1.
pid_t start_seedwell(const harness::ProgramOptions& options);

// Runs seedwell as the harness does, but through /bin/sh, which first runs
// shell_setup (for example "ulimit -f 0") and then executes seedwell.
harness::ProgramRun run_seedwell_after(const std::string& shell_setup,
                                       const harness::ProgramOptions& options);

// The regular files in dir, sorted; none for a missing directory.
std::vector<std::string> files_in(const std::string& dir);

}  // namespace hardening
