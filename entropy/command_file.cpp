// SPDX-License-Identifier: ISC
#include "entropy/command_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "entropy/system_calls.h"
#include "support/log.h"
#include "support/memory.h"

namespace entropy {

EntropyCommand* entropy_commands = nullptr;

namespace {

constexpr int INITIAL_CAPACITY = 64;

[[noreturn]] void cannot_read(const char* path, const char* reason) {
    support::log_fatal("couldn't read entropy commands file %.100s: %.100s", path, reason);
}

// Opens the command file for reading without waiting and judges what was
// opened: a FIFO would hold the run up before its first line and a device
// could feed it lines without end; only a file has an end to read to. (A
// directory opens, and its read error is reported by the caller.) Judged on
// the descriptor, the check sees what is read, whatever replaced the name.
std::FILE* open_command_file(const char* path) {
    int fd = sys::open_unix(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) {
        cannot_read(path, std::strerror(errno));
    }
    struct stat st;
    if (sys::fstat(fd, &st) == -1) {
        cannot_read(path, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        cannot_read(path, "Not a regular file");
    }
    // The mark of not blocking stays: reading a file or a directory never
    // waits.
    std::FILE* file = sys::fdopen(fd, "r");
    if (file == nullptr) {
        cannot_read(path, std::strerror(errno));
    }
    return file;
}

}  // namespace

int load_entropy_commands(const char* path, const SkippedLineObserver* observer) {
    std::FILE* file = open_command_file(path);
    std::size_t capacity = INITIAL_CAPACITY;
    auto* table = static_cast<EntropyCommand*>(support::xcalloc(capacity, sizeof(EntropyCommand)));
    int line_number = 0;
    int count = 0;
    char line[COMMAND_LINE_SIZE];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        line_number++;
        LineJudgement judgement =
            parse_command_line(line, path, line_number, &table[count], observer);
        if (judgement != LINE_ACCEPTED && judgement != LINE_CUT) {
            continue;
        }
        count++;
        if (static_cast<std::size_t>(count) == capacity) {
            table = static_cast<EntropyCommand*>(
                support::xrealloc(table, capacity * 2, sizeof(EntropyCommand)));
            std::memset(table + capacity, 0, capacity * sizeof(EntropyCommand));
            capacity *= 2;
        }
    }
    // A read error is not the end of the file: a table cut short by it must
    // not pass for the whole file.
    if (std::ferror(file)) {
        cannot_read(path, std::strerror(errno));
    }

    // table[count] is still all zero, and ends the table: the table starts
    // zeroed, every growth zeroes its new half, and parse_command_line writes a
    // record only once the line is accepted.
    table = static_cast<EntropyCommand*>(
        support::xrealloc(table, static_cast<std::size_t>(count) + 1, sizeof(EntropyCommand)));
    entropy_commands = table;
    support::log_debug1("Loaded %d entropy commands from %.100s", count, path);
    sys::fclose(file);
    return count >= MIN_ENTROPY_COMMANDS ? 0 : -1;
}

}  // namespace entropy
