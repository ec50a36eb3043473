#include "tests/hardening/hardening.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace hardening {

::testing::AssertionResult ended_cleanly(const harness::ProgramRun& run) {
    if (run.timed_out) {
        return ::testing::AssertionFailure() << "timed out; stderr: " << run.err;
    }
    if (!run.exited) {
        return ::testing::AssertionFailure() << "ended by signal " << run.signal << "; stderr: " << run.err;
    }
    // A sanitizer's warning about a refused allocation is no finding.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        if (run.err.find(report) != std::string::npos) {
            return ::testing::AssertionFailure() << "sanitizer report: " << run.err;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult refused_with(const harness::ProgramRun& run, const std::string& message) {
    ::testing::AssertionResult clean = ended_cleanly(run);
    if (!clean) {
        return clean;
    }
    if (run.status != 255) {
        return ::testing::AssertionFailure() << "status " << run.status << ", not 255; stderr: " << run.err;
    }
    if (!run.out.empty()) {
        return ::testing::AssertionFailure() << run.out.size() << " bytes on standard output";
    }
    if (run.err.find(message + "\r\n") == std::string::npos) {
        return ::testing::AssertionFailure() << "no line \"" << message << "\" in: " << run.err;
    }
    return ::testing::AssertionSuccess();
}

std::string asan_options_with(const std::string& extra) {
    const char* current = std::getenv("ASAN_OPTIONS");
    return current != nullptr && *current != '\0' ? std::string(current) + ":" + extra : extra;
}

}  // namespace hardening
