// SPDX-License-Identifier: ISC
// Runs a piece of the support library in a child process, or with its
// standard error redirected, and captures what it leaves behind. Fatal paths
// (status 255, no stdio flush) are tested this way.
#pragma once

#include <functional>
#include <string>

namespace support_test {

struct ChildRun {
    bool exited = false;  // ended by exit, with status
    int status = -1;
    int signal = 0;
    int pid = -1;     // the child's process id
    std::string out;  // standard output, as a file (fully buffered)
    std::string err;  // standard error
};

// Forks, runs body in the child with standard output and error going to
// temporary files, then ends the child with status 0 without flushing.
ChildRun run_child(const std::function<void()>& body);

// Runs body in this process with descriptor 2 going to a temporary file and
// returns what was written there (stdio's stderr is flushed first).
std::string capture_stderr(const std::function<void()>& body);

// The number of descriptors this process holds open.
int open_descriptor_count();

}  // namespace support_test
