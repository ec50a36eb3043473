// SPDX-License-Identifier: ISC
// The entropy command file: the system programs whose output seeds the
// generator, each with its entropy estimate per output byte.
#pragma once

namespace entropy {

// The command file that seedwell reads, a Unix path that the path map maps.
inline constexpr char DEFAULT_COMMAND_FILE[] = "/etc/zel/zel_prng_cmds";

// The loader reads lines into a buffer of this size, so a line longer than
// COMMAND_LINE_SIZE - 1 characters arrives in pieces, each numbered and
// parsed as a line of its own.
inline constexpr int COMMAND_LINE_SIZE = 1024;

inline constexpr int MAX_COMMAND_ARGS = 10;
inline constexpr int MIN_ENTROPY_COMMANDS = 16;

struct EntropyCommand {
    double estimate;                   // entropy credited per byte of output
    int badness;                       // further calls of seed_from_programs that skip it
    int penalty;                       // badness given when its next run is aborted
    char* path;                        // program file; null marks the end of the table
    char* args[MAX_COMMAND_ARGS + 1];  // argument vector, ended by null
    char* command_string;              // as written between the quotes; for messages
    int line_number;                   // the line of the file it was read from
};

// The accepted records in file order, ended by an all-zero record. Lives
// until the process ends.
extern EntropyCommand* entropy_commands;

// Told of each line that the loader leaves out of the table, blank lines
// and comments aside. undefined: a line whose program is undefined (a path
// word beginning with "undef"), which the loader skips without a message,
// with its line number, its command string and its path word, valid during
// the call only. rejected, when not null: a line that the loader rejects
// with a message, with its line number and what was wrong, a static text.
struct SkippedLineObserver {
    void (*undefined)(void* context, int line_number, const char* command_string, const char* path);
    void* context;
    void (*rejected)(void* context, int line_number, const char* problem);
};

// How parse_command_line judged a line.
enum LineJudgement : int {
    LINE_SKIPPED,   // blank, a comment or an undefined program: no message
    LINE_REJECTED,  // not a command line; reported
    LINE_ACCEPTED,  // a command
    LINE_CUT,       // a command whose words beyond MAX_COMMAND_ARGS were dropped; reported
};

// Parses line, one line of a command file (cut in place), as
// `"command string" path estimate`, reporting a rejected or cut line by path
// and line_number and telling observer, when given, of a skipped one. An
// accepted or cut line fills record, its texts newly allocated; record is
// left untouched otherwise.
[[nodiscard]] LineJudgement parse_command_line(char* line, const char* path, int line_number,
                                               EntropyCommand* record,
                                               const SkippedLineObserver* observer);

// Reads the command file at path (a Unix path, mapped), logging every line
// it rejects and telling observer, when given, of every line it skips.
// Returns 0 with at least MIN_ENTROPY_COMMANDS records, else -1. A file that
// cannot be opened or read, or that is a FIFO, device or socket, is fatal.
int load_entropy_commands(const char* path, const SkippedLineObserver* observer = nullptr);

}  // namespace entropy
