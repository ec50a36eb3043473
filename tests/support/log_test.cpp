// SPDX-License-Identifier: ISC
#include "support/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child.h"

namespace {

using namespace support;

// Checks log lines as they arrive on descriptor 2, the text and severity composed for each
// destination, the exits after fatal messages and refused settings, and the preservation of errno.
// The variadic helpers exist because log_message and log_compose take a va_list. Since log_init
// sets the threshold that later calls obey, logged() calls it before it captures a message. Cases
// that end the process run in a forked child.
void message(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message(level, format, args);
    va_end(args);
}

struct Composed {
    std::string text;
    int severity;
};

// The result holds its own copy of the text, since the buffer is local and gone after the return.
Composed compose(int level, int to_stderr, const char* format, ...) {
    char out[LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    const int severity = log_compose(out, level, to_stderr, format, args);
    va_end(args);
    return {out, severity};
}

std::string logged(int threshold, const std::function<void()>& call) {
    log_init("test", threshold, USER, 1);
    return support_test::capture_stderr(call);
}

const std::string CRLF = "\r\n";

// The call is stored as a function because the threshold must be set and standard error redirected
// before it runs.
struct LineCase {
    const char* name;
    int threshold;
    std::function<void()> call;
    std::string line;  // "" when nothing may be written
};

// Codes are compared with the threshold as plain numbers, before their validity matters. At QUIET
// an error is hidden, yet a message with the code QUIET itself passes and is labelled an internal
// error; -1 passes at INFO, while 8 lies above DEBUG3 and is dropped. The "50%d" case shows that
// an argument is not treated as a format a second time.
const LineCase line_cases[] = {
    {"info shown", INFO, [] { log_info("hello %d", 5); }, "hello 5" + CRLF},
    {"error without prefix", INFO, [] { log_error("Invalid commandline option"); },
     "Invalid commandline option" + CRLF},
    {"verbose hidden at INFO", INFO, [] { log_verbose("v"); }, ""},
    {"debug1 hidden at INFO", INFO, [] { log_debug1("d"); }, ""},
    {"verbose shown at DEBUG1", DEBUG1, [] { log_verbose("v"); }, "v" + CRLF},
    {"debug1 shown at DEBUG1", DEBUG1,
     [] { log_debug1("Seeded RNG with %i bytes from system calls", 12); },
     "debug1: Seeded RNG with 12 bytes from system calls" + CRLF},
    {"debug2 hidden at DEBUG1", DEBUG1, [] { log_debug2("d"); }, ""},
    {"debug2 shown at DEBUG2", DEBUG2, [] { log_debug2("x%sy", "-"); }, "debug2: x-y" + CRLF},
    {"debug3 shown at DEBUG3", DEBUG3, [] { log_debug3("z"); }, "debug3: z" + CRLF},
    {"QUIET hides errors", QUIET, [] { log_error("e"); }, ""},
    {"QUIET code is an internal error", QUIET, [] { message(QUIET, "q"); },
     "internal error: q" + CRLF},
    {"negative code is an internal error", INFO, [] { message(-1, "n"); },
     "internal error: n" + CRLF},
    {"code above DEBUG3 is above every threshold", DEBUG3, [] { message(8, "n"); }, ""},
    {"prefix joins the format, not the text", DEBUG1, [] { log_debug1("%s", "50%d"); },
     "debug1: 50%d" + CRLF},
    {"escaping", INFO, [] { log_info("%s", "a\\b\tc\xe9\x7f\x0b\x0c\x07\x08\r\n"); },
     "a\\\\b\tc\\351\\177\\013\\014\a\b\r\n" + CRLF},
};

TEST(LogLine, PrefixThresholdAndEscapingOnStandardError) {
    for (const LineCase& t : line_cases) {
        EXPECT_EQ(logged(t.threshold, t.call), t.line) << t.name;
    }
}

struct CutCase {
    const char* name;
    std::string text;  // logged with log_info("%s", text)
    std::string line;
};

// The limit is 1021 characters of text: with CR and LF that makes 1023, and a terminator brings it
// to 1024 bytes. Escaped text counts at its escaped length. After 1020 letters a doubled backslash
// would reach 1022, so it is dropped and the 'b' behind it is not written either; after 1019
// letters it just fits.
const CutCase cut_cases[] = {
    {"1021 characters fit", std::string(1021, 'a'), std::string(1021, 'a') + CRLF},
    {"1022 characters are cut for the line end", std::string(1022, 'a'),
     std::string(1021, 'a') + CRLF},
    {"1023 characters likewise", std::string(1023, 'a'), std::string(1021, 'a') + CRLF},
    {"longer than the message buffer", std::string(3000, 'a'), std::string(1021, 'a') + CRLF},
    {"escapes are not split", std::string(300, '\xe9'),
     [] {
         std::string s;
         // Each byte becomes four characters, so 255 of them take 1020 places. The one place left
         // up to 1021 cannot hold another escape and stays unused.
         for (int i = 0; i < 255; ++i) {
             s += "\\351";
         }
         return s + CRLF;
     }()},
    {"a backslash without room for its double is dropped", std::string(1020, 'a') + "\\b",
     std::string(1020, 'a') + CRLF},
    {"a backslash with room is doubled", std::string(1019, 'a') + "\\b",
     std::string(1019, 'a') + "\\\\" + CRLF},
};

TEST(LogLine, EveryLineEndsInCrLfWithinTheBuffer) {
    for (const CutCase& t : cut_cases) {
        const std::string line = logged(INFO, [&] { log_info("%s", t.text.c_str()); });
        EXPECT_EQ(line, t.line) << t.name;
        // Leaves room for the terminator in a buffer of that size.
        EXPECT_LE(line.size(), LOG_BUFFER_SIZE - 1) << t.name;
    }
}

TEST(LogLine, CombinedFormatIsCutBeforeItsArgumentsAreRead) {
    // "debug1: " and 1020 characters pass the format buffer, so the
    // conversion at the end is dropped and no argument is read.
    const std::string format = std::string(1020, 'c') + "%s";
    // The prefix takes 8 characters, so 1013 letters fill the 1021 places of a line. The call
    // passes no argument, so a "%s" that survived the cut would read one that does not exist.
    EXPECT_EQ(logged(DEBUG1, [&] { message(DEBUG1, format.c_str()); }),
              "debug1: " + std::string(1013, 'c') + CRLF);
}

TEST(LogLine, EachLineIsOneWrite) {
    // A sequenced-packet socket keeps the boundaries of every write.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    log_init("test", DEBUG1, USER, 1);
    const int saved = dup(STDERR_FILENO);
    dup2(pair[0], STDERR_FILENO);
    log_debug1("first %d", 1);
    log_error("second");
    dup2(saved, STDERR_FILENO);
    close(saved);
    char record[LOG_BUFFER_SIZE];
    for (const std::string& expected : {"debug1: first 1" + CRLF, "second" + CRLF}) {
        // One recv returns at most one record, so a line sent in two writes would arrive
        // incomplete and fail the comparison. MSG_DONTWAIT makes a missing record an error instead
        // of a test that hangs.
        const ssize_t n = recv(pair[1], record, sizeof record, MSG_DONTWAIT);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(record, static_cast<std::size_t>(n)), expected);
    }
    close(pair[0]);
    close(pair[1]);
}

TEST(LogLine, ErrnoIsKept) {
    log_init("test", INFO, USER, 1);
    for (const std::function<void()>& call : std::initializer_list<std::function<void()>>{
             [] { log_info("shown"); }, [] { log_debug3("filtered"); }}) {
        int after = 0;
        support_test::capture_stderr([&] {
            errno = 1234;
            call();
            // Read inside the captured call, because restoring standard error and reading the file
            // afterwards may change errno.
            after = errno;
        });
        EXPECT_EQ(after, 1234);
    }
    // Also when the write itself fails.
    const int saved = dup(STDERR_FILENO);
    // Writes to this device fail with ENOSPC, which would replace the 1234 if the logger did not
    // put it back.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, STDERR_FILENO);
    errno = 1234;
    log_error("lost");
    // Saved before dup2 and close, which may set errno themselves.
    const int after = errno;
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(full);
    EXPECT_EQ(after, 1234);
}

struct FatalCase {
    const char* name;
    int threshold;
    std::string err;
};

// The threshold decides only whether the message appears: at QUIET nothing is written, but the
// status is still 255. As run_child ends a returning body with status 0, 255 also shows that
// log_fatal did not return.
TEST(LogFatal, EndsWith255WithoutFlushingAtEveryThreshold) {
    for (const FatalCase& t :
         {FatalCase{"INFO", INFO, "boom 7" + CRLF}, FatalCase{"DEBUG3", DEBUG3, "boom 7" + CRLF},
          FatalCase{"QUIET", QUIET, ""}}) {
        const support_test::ChildRun run = support_test::run_child([&] {
            log_init("test", t.threshold, USER, 1);
            // Standard output is a file in the child, so this text waits in the buffer and would
            // appear in run.out if the exit flushed it.
            std::printf("pending");
            log_fatal("boom %d", 7);
        });
        EXPECT_TRUE(run.exited) << t.name;
        EXPECT_EQ(run.status, 255) << t.name;
        EXPECT_EQ(run.err, t.err) << t.name;
        EXPECT_EQ(run.out, "") << t.name;
    }
}

TEST(ExitImmediately, SkipsExitHandlersAndBuffers) {
    const support_test::ChildRun run = support_test::run_child([] {
        // Covers the second thing an ordinary exit would do: a handler that ran would leave its
        // text in run.err.
        std::atexit([] { std::fputs("handler", stderr); });
        std::printf("pending");
        exit_immediately(42);
    });
    EXPECT_EQ(run.status, 42);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

struct InitCase {
    const char* name;
    int level;
    int facility;
    int to_stderr;
    int status;
    std::string err;  // the init message, then "after" when init returned
};

// The level is checked first, so level 9 with facility 11 complains only of the level. The
// facility matters only for the system log: 11 is accepted when messages go to standard error, and
// the run goes on to write "after".
const InitCase init_cases[] = {
    {"level 8", 8, USER, 1, 1, "Unrecognized internal syslog level code 8\n"},
    {"level -1", -1, USER, 1, 1, "Unrecognized internal syslog level code -1\n"},
    {"level checked before facility", 9, 11, 0, 1, "Unrecognized internal syslog level code 9\n"},
    {"facility 11 unchecked for stderr", INFO, 11, 1, 0, "after" + CRLF},
    {"facility 11 for the system log", INFO, 11, 0, 1,
     "Unrecognized internal syslog facility code 11\n"},
    {"facility -1 for the system log", INFO, -1, 0, 1,
     "Unrecognized internal syslog facility code -1\n"},
    {"last facility and level", DEBUG3, LOCAL7, 0, 0, ""},
    {"QUIET and DAEMON", QUIET, DAEMON, 0, 0, ""},
};

TEST(LogInit, RefusesInvalidCodesWithStatusOne) {
    for (const InitCase& t : init_cases) {
        const support_test::ChildRun run = support_test::run_child([&] {
            std::printf("pending");
            log_init("test", t.level, t.facility, t.to_stderr);
            // Cases for the system log send no message, so the test adds nothing to the host's
            // log.
            if (t.to_stderr) {
                log_info("after");
            }
        });
        EXPECT_TRUE(run.exited) << t.name;
        EXPECT_EQ(run.status, t.status) << t.name;
        EXPECT_EQ(run.err, t.err) << t.name;
        // The refusal takes the ordinary exit, which flushes.
        if (t.status == 1) {
            // Checked for refusals only, because a body that returns is ended by run_child without
            // a flush and "pending" is lost.
            EXPECT_EQ(run.out, "pending") << t.name;
        }
    }
}

// No log_init call is made in the child: an info line must appear on standard error and a verbose
// one must not.
TEST(LogInit, DefaultsApplyBeforeIt) {
    const support_test::ChildRun run = support_test::run_child([] {
        log_verbose("hidden");
        log_info("shown");
    });
    EXPECT_EQ(run.err, "shown" + CRLF);
}

struct ComposeCase {
    int level;
    int to_stderr;
    const char* text;
    std::string composed;
    int severity;
};

// Severities are the syslog numbers: 2 critical, 3 error, 6 informational, 7 debug. Codes outside
// the known levels, and QUIET, count as errors. The "fatal: " and "error: " prefixes are used only
// for the system log, while the debug prefixes appear in both. Tab, newline and carriage return
// are escaped for the system log and left alone for standard error.
const ComposeCase compose_cases[] = {
    {FATAL, 0, "boom", "fatal: boom", 2},
    {ERROR, 0, "bad", "error: bad", 3},
    {INFO, 0, "note", "note", 6},
    {VERBOSE, 0, "more", "more", 6},
    {DEBUG1, 0, "d", "debug1: d", 7},
    {DEBUG2, 0, "d", "debug2: d", 7},
    {DEBUG3, 0, "d", "debug3: d", 7},
    {QUIET, 0, "q", "internal error: q", 3},
    {12, 0, "q", "internal error: q", 3},
    {FATAL, 1, "boom", "boom", 2},
    {ERROR, 1, "bad", "bad", 3},
    {DEBUG2, 1, "d", "debug2: d", 7},
    {INFO, 0, "a\tb\nc\\d\xe9\r", "a\\tb\\nc\\\\d\\351\\r", 6},
    {INFO, 1, "a\tb\nc\\d\xe9\r", "a\tb\nc\\\\d\\351\r", 6},
};

TEST(LogCompose, PrefixesAndEscapesForEachDestination) {
    for (const ComposeCase& t : compose_cases) {
        const Composed c = compose(t.level, t.to_stderr, "%s", t.text);
        EXPECT_EQ(c.text, t.composed) << t.level << "/" << t.to_stderr;
        EXPECT_EQ(c.severity, t.severity) << t.level << "/" << t.to_stderr;
    }
}

// Only text for standard error gives up two places for the line end, hence 1021 against 1023. The
// CR and LF themselves are not part of the composed text.
TEST(LogCompose, SystemLogTextUsesTheWholeBuffer) {
    const std::string text(3000, 'a');
    EXPECT_EQ(compose(INFO, 0, "%s", text.c_str()).text, std::string(1023, 'a'));
    EXPECT_EQ(compose(INFO, 1, "%s", text.c_str()).text, std::string(1021, 'a'));
}

}  // namespace
