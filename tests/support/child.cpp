// SPDX-License-Identifier: ISC
#include "child.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace support_test {

namespace {

// Runs a callable and gathers what it writes to descriptors 1 and 2 in temporary files, either in
// a forked child or in this process, and counts open descriptors. A redirected descriptor shares
// its file offset with the temporary file, so the offset stands at the end of the output and
// read_all must rewind first.
std::string read_all(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
    }
    return text;
}

}  // namespace

ChildRun run_child(const std::function<void()>& body) {
    ChildRun run;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return run;
    }
    // Text still buffered at the fork would be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        body();
        // _exit runs no exit handlers and flushes no stdio buffers, so what the body left
        // unflushed does not reach out.
        _exit(0);
    }
    run.pid = pid;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "fork or waitpid failed";
    } else if (WIFEXITED(status)) {
        run.exited = true;
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    run.out = read_all(out);
    run.err = read_all(err);
    std::fclose(out);
    std::fclose(err);
    return run;
}

std::string capture_stderr(const std::function<void()>& body) {
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    body();
    // Must come before descriptor 2 is restored, or buffered text would land on the real standard
    // error.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text = read_all(sink);
    std::fclose(sink);
    return text;
}

int open_descriptor_count() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list /proc/self/fd";
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;  // the listing's own descriptor
}

}  // namespace support_test
