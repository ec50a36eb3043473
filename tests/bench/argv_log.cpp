// SPDX-License-Identifier: ISC
// A command for the tests of what is started: appends its argument vector to
// the file named by ARGV_LOG, as one line of bracketed words.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* path = std::getenv("ARGV_LOG");
    std::FILE* log = path == nullptr ? nullptr : std::fopen(path, "a");
    if (log == nullptr) {
        return 1;
    }
    for (int i = 0; i < argc; ++i) {
        std::fprintf(log, "[%s]", argv[i]);
    }
    std::fputc('\n', log);
    return std::fclose(log) == 0 ? 0 : 1;
}
