// What the hardening tests share: the checks that a run ended the way a
// sound program ends, whatever it was handed.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/harness/program.h"

namespace hardening {

// The run ended by exit (no signal, no time-out), and no sanitizer spoke.
::testing::AssertionResult ended_cleanly(const harness::ProgramRun& run);

// ended_cleanly, with status 255, nothing on standard output and the log
// line message (followed by CR LF) on standard error.
::testing::AssertionResult refused_with(const harness::ProgramRun& run, const std::string& message);

// The test run's ASAN_OPTIONS with the given options appended.
std::string asan_options_with(const std::string& extra);

}  // namespace hardening
