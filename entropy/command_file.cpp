// SPDX-License-Identifier: ISC
#include "entropy/command_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "portability/file_calls.h"
#include "support/log.h"
#include "support/memory.h"

namespace entropy {

EntropyCommand* entropy_commands = nullptr;

namespace {

constexpr int LINE_BUFFER_SIZE = 1024;
constexpr int INITIAL_CAPACITY = 64;
constexpr char blanks[] = " \t\n";

// The next blank-separated word at *cursor, terminated in place; *cursor
// moves past it. Null when only blanks are left.
char* next_word(char** cursor) {
    char* word = *cursor + std::strspn(*cursor, blanks);
    if (*word == '\0') {
        *cursor = word;
        return nullptr;
    }
    char* end = word + std::strcspn(word, blanks);
    *cursor = end;
    if (*end != '\0') {
        *end = '\0';
        *cursor = end + 1;
    }
    return word;
}

void tell_rejected(const UndefinedLineObserver* observer, int line_number, const char* problem) {
    if (observer != nullptr && observer->rejected != nullptr) {
        observer->rejected(observer->context, line_number, problem);
    }
}

// Parses one line piece into record. Returns true when the line is accepted;
// a rejected line has been reported, an ignored one has not.
bool parse_line(char* line, const char* path, int line_number, EntropyCommand* record,
                const UndefinedLineObserver* observer) {
    char* cp = line + std::strspn(line, blanks);
    if (*cp == '\0' || *cp == '#') {
        return false;
    }
    if (*cp != '"') {
        support::log_error("bad entropy command, %.100s line %d", path, line_number);
        tell_rejected(observer, line_number, "bad entropy command");
        return false;
    }
    cp += std::strspn(cp, "\"");
    if (*cp == '\0') {
        support::log_error("missing or bad command string, %.100s line %d -- ignored", path,
                           line_number);
        tell_rejected(observer, line_number, "missing or bad command string");
        return false;
    }
    char* command = cp;
    char* rest = command + std::strcspn(command, "\"");
    if (*rest != '\0') {
        *rest++ = '\0';
    }

    char* program = next_word(&rest);
    if (program == nullptr) {
        support::log_error("missing command path, %.100s line %d -- ignored", path, line_number);
        tell_rejected(observer, line_number, "missing command path");
        return false;
    }
    if (std::strncmp(program, "undef", 5) == 0) {
        if (observer != nullptr) {
            observer->line(observer->context, line_number, command, program);
        }
        return false;
    }
    char* estimate = next_word(&rest);
    if (estimate == nullptr) {
        support::log_error("missing entropy estimate, %.100s line %d -- ignored", path,
                           line_number);
        tell_rejected(observer, line_number, "missing entropy estimate");
        return false;
    }
    if (next_word(&rest) != nullptr) {
        support::log_error("garbage at end of line %d in %.100s -- ignored", line_number, path);
        tell_rejected(observer, line_number, "garbage at end of line");
        return false;
    }

    record->command_string = support::xstrdup(command);
    char* words = command;
    int count = 0;
    while (count < MAX_COMMAND_ARGS) {
        char* word = next_word(&words);
        if (word == nullptr) {
            break;
        }
        record->args[count++] = support::xstrdup(word);
    }
    if (count == MAX_COMMAND_ARGS && next_word(&words) != nullptr) {
        support::log_error("ignored extra commands (max %d), %.100s line %d", MAX_COMMAND_ARGS,
                           path, line_number);
    }
    record->path = support::xstrdup(program);
    record->estimate = std::strtod(estimate, nullptr);
    record->penalty = 1;
    record->line_number = line_number;
    return true;
}

[[noreturn]] void cannot_read(const char* path, const char* reason) {
    support::log_fatal("couldn't read entropy commands file %.100s: %.100s", path, reason);
}

}  // namespace

int load_entropy_commands(const char* path, const UndefinedLineObserver* observer) {
    // A FIFO would hold the run up before its first line and a device could
    // feed it lines without end; only a file has an end to read to. (A
    // directory opens, and its read error is reported below.)
    struct stat st;
    if (portability::unix_stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        cannot_read(path, "Not a regular file");
    }
    std::FILE* file = portability::unix_fopen(path, "r");
    if (file == nullptr) {
        cannot_read(path, std::strerror(errno));
    }

    std::size_t capacity = INITIAL_CAPACITY;
    auto* table = static_cast<EntropyCommand*>(support::xcalloc(capacity, sizeof(EntropyCommand)));
    int line_number = 0;
    int count = 0;
    char line[LINE_BUFFER_SIZE];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        line_number++;
        if (!parse_line(line, path, line_number, &table[count], observer)) {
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
    // zeroed, every growth zeroes its new half, and parse_line writes a
    // record only once the line is accepted.
    table = static_cast<EntropyCommand*>(
        support::xrealloc(table, static_cast<std::size_t>(count) + 1, sizeof(EntropyCommand)));
    entropy_commands = table;
    support::log_debug1("Loaded %d entropy commands from %.100s", count, path);
    std::fclose(file);
    return count >= MIN_ENTROPY_COMMANDS ? 0 : -1;
}

}  // namespace entropy
