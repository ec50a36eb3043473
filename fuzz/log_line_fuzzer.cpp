// SPDX-License-Identifier: ISC
// The log line: random levels, destinations, texts and literal formats
// through log_compose and, for standard error, through log_message itself.
// The escaped text must be terminated within its buffer, leave room for
// CR LF on standard error, hold no byte that its destination must not see
// unescaped, and the line written to descriptor 2 must be that text and
// CR LF in one write. errno must come back as the caller left it.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fuzz_check.h"
#include "support/escape.h"
#include "support/log.h"

namespace {

// Formats in the shapes the system logs, each taking two strings.
constexpr const char* FORMATS[] = {
    "%s%s",
    "Command '%s' exit status was %.0s1",
    "couldn't read entropy commands file %.100s: %.100s",
    "mkdir %.200s: %s",
    "%s\t%s\n",
};
constexpr unsigned FORMAT_COUNT = sizeof FORMATS / sizeof FORMATS[0];

int compose(char* out, int level, int to_stderr, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int severity = support::log_compose(out, level, to_stderr, format, args);
    va_end(args);
    return severity;
}

void message(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    support::log_message(level, format, args);
    va_end(args);
}

bool allowed(unsigned char c, int to_stderr) {
    if (c >= 0x20 && c <= 0x7e) {
        return true;
    }
    return to_stderr && (c == '\t' || c == '\n' || c == 7 || c == 8 || c == '\r');
}

int stderr_pipe[2] = {-1, -1};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Lines written to descriptor 2 are caught here; the pipe holds far
    // more than one line.
    if (pipe2(stderr_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const unsigned control = fuzz::take_byte(in);
    const int level = static_cast<int>(fuzz::take_byte(in) % 12) - 2;
    const int to_stderr = control & 1;
    const bool literal_format = control & 2;
    std::string first = fuzz::take_string(in, 2200).c_str();
    std::string second = fuzz::take_string(in, 2200).c_str();

    // A literal format of arbitrary text: every % doubled, so it converts
    // nothing whatever cut the prefix join makes at its end.
    std::string literal;
    for (char c : first) {
        literal += c;
        if (c == '%') {
            literal += '%';
        }
    }
    const char* format = literal_format ? literal.c_str() : FORMATS[control % FORMAT_COUNT];

    fuzz::Guarded out = fuzz::guarded_alloc(support::LOG_BUFFER_SIZE, 0x5a);
    const int severity = compose(reinterpret_cast<char*>(out.data), level, to_stderr, format,
                                 first.c_str(), second.c_str());
    FUZZ_CHECK(fuzz::guards_intact(out));
    FUZZ_CHECK(severity == 2 || severity == 3 || severity == 6 || severity == 7);
    const auto* end = static_cast<const unsigned char*>(std::memchr(out.data, '\0', out.size));
    FUZZ_CHECK(end != nullptr);
    const std::size_t length = static_cast<std::size_t>(end - out.data);
    FUZZ_CHECK(length <= (to_stderr ? support::LOG_BUFFER_SIZE - 3 : support::LOG_BUFFER_SIZE - 1));
    for (std::size_t i = 0; i < length; ++i) {
        FUZZ_CHECK(allowed(out.data[i], to_stderr));
    }
    const std::string composed(reinterpret_cast<const char*>(out.data), length);
    fuzz::guarded_free(out);
    if (!to_stderr || level < support::FATAL || level > support::DEBUG3) {
        return 0;
    }

    // The same message on descriptor 2: exactly the composed text and CR LF.
    support::log_init(nullptr, support::DEBUG3, support::USER, 1);
    const int saved_stderr = dup(2);
    dup2(stderr_pipe[1], 2);
    const int caller_errno = static_cast<int>(control) + 1000;
    errno = caller_errno;
    message(level, format, first.c_str(), second.c_str());
    const int errno_after = errno;
    dup2(saved_stderr, 2);
    close(saved_stderr);
    FUZZ_CHECK(errno_after == caller_errno);
    char line[2 * support::LOG_BUFFER_SIZE];
    const ssize_t n = read(stderr_pipe[0], line, sizeof line);
    FUZZ_CHECK(n == static_cast<ssize_t>(composed.size() + 2));
    FUZZ_CHECK(std::string(line, static_cast<std::size_t>(n)) == composed + "\r\n");
    return 0;
}
