// SPDX-License-Identifier: ISC
#include "support/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "support/escape.h"
#include "support/progname.h"
#include "support/syslog.h"

namespace support {

namespace {

// Process-wide state, written only by log_init.
int current_level = INFO;
int to_stderr_flag = 1;
int facility_value = SYSLOG_AUTH;
const char* tag_source = nullptr;

// The system-log facility value of each LogFacility code.
constexpr int FACILITY_VALUES[] = {
    SYSLOG_DAEMON,   SYSLOG_USER,     SYSLOG_AUTH,     syslog_local(0),
    syslog_local(1), syslog_local(2), syslog_local(3), syslog_local(4),
    syslog_local(5), syslog_local(6), syslog_local(7),
};
static_assert(sizeof FACILITY_VALUES / sizeof FACILITY_VALUES[0] == LOCAL7 + 1);
static_assert(FACILITY_VALUES[DAEMON] == 24 && FACILITY_VALUES[USER] == 8 &&
              FACILITY_VALUES[AUTH] == 32 && FACILITY_VALUES[LOCAL0] == 128 &&
              FACILITY_VALUES[LOCAL7] == 184);

struct LevelStyle {
    const char* stderr_prefix;  // null: no prefix
    const char* syslog_prefix;
    int severity;
};

// Indexed by LogLevel code; any code outside it is reported like QUIET.
constexpr LevelStyle LEVEL_STYLES[] = {
    {"internal error", "internal error", SYSLOG_ERROR},
    {nullptr, "fatal", SYSLOG_CRITICAL},
    {nullptr, "error", SYSLOG_ERROR},
    {nullptr, nullptr, SYSLOG_INFO},
    {nullptr, nullptr, SYSLOG_INFO},
    {"debug1", "debug1", SYSLOG_DEBUG},
    {"debug2", "debug2", SYSLOG_DEBUG},
    {"debug3", "debug3", SYSLOG_DEBUG},
};
static_assert(sizeof LEVEL_STYLES / sizeof LEVEL_STYLES[0] == DEBUG3 + 1);

constexpr int LEVEL_COUNT = sizeof LEVEL_STYLES / sizeof LEVEL_STYLES[0];
constexpr int FACILITY_COUNT = sizeof FACILITY_VALUES / sizeof FACILITY_VALUES[0];

constexpr int STDERR_ESCAPES = ESC_OCTAL | ESC_SAFE;
constexpr int SYSLOG_ESCAPES = ESC_OCTAL | ESC_CSTYLE | ESC_TAB | ESC_NEWLINE;

// Room kept behind the escaped text of a standard-error line for CR LF.
constexpr std::size_t LINE_END_SIZE = 2;

}  // namespace

void log_init(const char* source, int level, int facility, int to_stderr) {
    tag_source = source;
    if (static_cast<unsigned>(level) >= LEVEL_COUNT) {
        std::fprintf(stderr, "Unrecognized internal syslog level code %d\n", level);
        std::exit(1);
    }
    current_level = level;
    to_stderr_flag = to_stderr;
    if (to_stderr) {
        return;
    }
    if (static_cast<unsigned>(facility) >= FACILITY_COUNT) {
        std::fprintf(stderr, "Unrecognized internal syslog facility code %d\n", facility);
        std::exit(1);
    }
    facility_value = FACILITY_VALUES[facility];
}

int log_compose(char* out, int level, int to_stderr, const char* format, va_list args) {
    const LevelStyle& style =
        LEVEL_STYLES[static_cast<unsigned>(level) < LEVEL_COUNT ? level : QUIET];
    const char* prefix = to_stderr ? style.stderr_prefix : style.syslog_prefix;
    // The prefix joins the format before the arguments are formatted; out
    // serves as the work buffer until the escaped text is written into it.
    if (prefix != nullptr) {
        std::snprintf(out, LOG_BUFFER_SIZE, "%s: %s", prefix, format);
        format = out;
    }
    char message[LOG_BUFFER_SIZE];
    std::vsnprintf(message, sizeof message, format, args);
    // A standard-error line always ends in CR LF, so its text is cut to
    // leave room for them.
    const std::size_t room = to_stderr ? LOG_BUFFER_SIZE - LINE_END_SIZE : LOG_BUFFER_SIZE;
    escape_string(out, message, room, to_stderr ? STDERR_ESCAPES : SYSLOG_ESCAPES);
    return style.severity;
}

void log_message(int level, const char* format, va_list args) {
    log_message_to(STDERR_FILENO, level, format, args);
}

void log_message_to(int fd, int level, const char* format, va_list args) {
    const int saved_errno = errno;
    if (level > current_level) {
        return;
    }
    char line[LOG_BUFFER_SIZE];
    const int severity = log_compose(line, level, to_stderr_flag, format, args);
    if (to_stderr_flag) {
        std::size_t length = std::strlen(line);
        line[length++] = '\r';
        line[length++] = '\n';
        const ssize_t ignored = ::write(fd, line, length);
        (void)ignored;
    } else {
        syslog_send(facility_value, severity, tag_source != nullptr ? tag_source : progname, line);
    }
    errno = saved_errno;
}

void log_to(int fd, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message_to(fd, level, format, args);
    va_end(args);
}

void log_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message(ERROR, format, args);
    va_end(args);
}

void log_info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message(INFO, format, args);
    va_end(args);
}

void log_verbose(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message(VERBOSE, format, args);
    va_end(args);
}

void log_debug1(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message(DEBUG1, format, args);
    va_end(args);
}

void log_debug2(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message(DEBUG2, format, args);
    va_end(args);
}

void log_debug3(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message(DEBUG3, format, args);
    va_end(args);
}

void log_fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message(FATAL, format, args);
    va_end(args);
    exit_immediately(255);
}

void exit_immediately(int status) { _exit(status); }

}  // namespace support
