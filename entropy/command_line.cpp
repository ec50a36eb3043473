// SPDX-License-Identifier: ISC
#include <cstdlib>
#include <cstring>

#include "entropy/command_file.h"
#include "support/log.h"
#include "support/memory.h"

namespace entropy {

namespace {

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

// Tells observer, when it asks, of a line rejected for problem.
LineJudgement rejected(const SkippedLineObserver* observer, int line_number, const char* problem) {
    if (observer != nullptr && observer->rejected != nullptr) {
        observer->rejected(observer->context, line_number, problem);
    }
    return LINE_REJECTED;
}

}  // namespace

LineJudgement parse_command_line(char* line, const char* path, int line_number,
                                 EntropyCommand* record, const SkippedLineObserver* observer) {
    char* cp = line + std::strspn(line, blanks);
    if (*cp == '\0' || *cp == '#') {
        return LINE_SKIPPED;
    }
    if (*cp != '"') {
        support::log_error("bad entropy command, %.100s line %d", path, line_number);
        return rejected(observer, line_number, "bad entropy command");
    }
    cp += std::strspn(cp, "\"");
    if (*cp == '\0') {
        support::log_error("missing or bad command string, %.100s line %d -- ignored", path,
                           line_number);
        return rejected(observer, line_number, "missing or bad command string");
    }
    char* command = cp;
    char* rest = command + std::strcspn(command, "\"");
    if (*rest != '\0') {
        *rest++ = '\0';
    }

    char* program = next_word(&rest);
    if (program == nullptr) {
        support::log_error("missing command path, %.100s line %d -- ignored", path, line_number);
        return rejected(observer, line_number, "missing command path");
    }
    if (std::strncmp(program, "undef", 5) == 0) {
        if (observer != nullptr) {
            observer->undefined(observer->context, line_number, command, program);
        }
        return LINE_SKIPPED;
    }
    char* estimate = next_word(&rest);
    if (estimate == nullptr) {
        support::log_error("missing entropy estimate, %.100s line %d -- ignored", path,
                           line_number);
        return rejected(observer, line_number, "missing entropy estimate");
    }
    if (next_word(&rest) != nullptr) {
        support::log_error("garbage at end of line %d in %.100s -- ignored", line_number, path);
        return rejected(observer, line_number, "garbage at end of line");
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
    LineJudgement judgement = LINE_ACCEPTED;
    if (count == MAX_COMMAND_ARGS && next_word(&words) != nullptr) {
        support::log_error("ignored extra commands (max %d), %.100s line %d", MAX_COMMAND_ARGS,
                           path, line_number);
        judgement = LINE_CUT;
    }
    record->path = support::xstrdup(program);
    record->estimate = std::strtod(estimate, nullptr);
    record->penalty = 1;
    record->line_number = line_number;
    return judgement;
}

}  // namespace entropy
