// SPDX-License-Identifier: ISC
#include "hardening.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace hardening {

::testing::AssertionResult ended_cleanly(const harness::ProgramRun& run) {
    if (run.timed_out) {
        return ::testing::AssertionFailure() << "timed out; stderr: " << run.err;
    }
    if (!run.exited) {
        return ::testing::AssertionFailure()
               << "ended by signal " << run.signal << "; stderr: " << run.err;
    }
    // A sanitizer's warning about a refused allocation is no finding.
    for (const char* report :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        if (run.err.find(report) != std::string::npos) {
            return ::testing::AssertionFailure() << "sanitizer report: " << run.err;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult refused_with(const harness::ProgramRun& run,
                                        const std::string& message) {
    ::testing::AssertionResult clean = ended_cleanly(run);
    if (!clean) {
        return clean;
    }
    if (run.status != 255) {
        return ::testing::AssertionFailure()
               << "status " << run.status << ", not 255; stderr: " << run.err;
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

pid_t start_seedwell(const harness::ProgramOptions& options) {
    return harness::start_program(harness::seedwell_path(), options);
}

harness::ProgramRun run_seedwell_after(const std::string& shell_setup,
                                       const harness::ProgramOptions& options) {
    harness::ProgramOptions through_shell = options;
    through_shell.args = {"-c", shell_setup + "; exec \"$0\" \"$@\"", harness::seedwell_path()};
    through_shell.args.insert(through_shell.args.end(), options.args.begin(), options.args.end());
    return harness::run_program("/bin/sh", through_shell);
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* entry = readdir(d)) {
            struct stat st;
            if (stat((dir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                names.push_back(entry->d_name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace hardening
