// SPDX-License-Identifier: ISC
// Logging: the one channel through which seedwell reports fatal errors,
// errors, progress notes and debug traces, to standard error or to the
// system log. Messages are built in fixed stack buffers; nothing allocates.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace support {

enum LogLevel : int {
    QUIET = 0,
    FATAL = 1,
    ERROR = 2,
    INFO = 3,
    VERBOSE = 4,
    DEBUG1 = 5,
    DEBUG = 5,
    DEBUG2 = 6,
    DEBUG3 = 7,
};

enum LogFacility : int {
    DAEMON = 0,
    USER = 1,
    AUTH = 2,
    LOCAL0 = 3,
    LOCAL1 = 4,
    LOCAL2 = 5,
    LOCAL3 = 6,
    LOCAL4 = 7,
    LOCAL5 = 8,
    LOCAL6 = 9,
    LOCAL7 = 10,
};

// Every log buffer (format, message, escaped text, line) holds this much,
// terminator included.
inline constexpr std::size_t LOG_BUFFER_SIZE = 1024;

// Sets the threshold, the destination and the tag source (kept, not copied;
// null means the program name). A level outside 0..7, or with to_stderr 0 a
// facility outside 0..10, prints a message on the stderr stream and exits 1.
void log_init(const char* tag_source, int level, int facility, int to_stderr);

// Formats, escapes and delivers one message when level <= the threshold.
// errno is the same after the call as before it.
void log_message(int level, const char* format, va_list args);

// Builds the escaped text of one message as log_message would deliver it to
// the chosen destination (prefix, formatting, escaping) into out
// (LOG_BUFFER_SIZE bytes); text for standard error is cut to leave room for
// its CR LF. Returns the system-log severity of the level.
int log_compose(char* out, int level, int to_stderr, const char* format, va_list args);

// As log_message, but a line meant for standard error goes to fd instead:
// what a child whose standard error is fd would have logged.
void log_message_to(int fd, int level, const char* format, va_list args);
void log_to(int fd, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

[[noreturn]] void log_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_verbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_debug1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_debug2(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_debug3(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the process at once with status: no exit handlers, no stdio flush.
[[noreturn]] void exit_immediately(int status);

}  // namespace support
