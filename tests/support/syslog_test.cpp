// SPDX-License-Identifier: ISC
#include "support/syslog.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

using support::syslog_format;

// Checks the text of a system-log payload without sending anything. The tests pass a fixed time to
// one helper, which calls the formatter on a guarded buffer and returns the result for comparison
// with a literal. The time zone is part of the input: the fixture sets it to UTC before each test,
// and one test then moves it.
constexpr long JAN_05_13_04_05 = 1104930245;  // 2005-01-05 13:04:05 UTC

class SyslogFormat : public ::testing::Test {
  protected:
    void SetUp() override {
        // setenv alone does not reach the C library's time functions reliably; tzset makes them
        // take up the new zone.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};

std::string formatted(int facility_value, int severity, const char* tag, const char* text,
                      long when, int pid) {
    // The 64 extra bytes are a guard zone filled with X, which must come back unchanged.
    char out[support::SYSLOG_BUFFER_SIZE + 64];
    std::memset(out, 'X', sizeof out);
    const std::size_t length = syslog_format(out, facility_value, severity, tag, text, when, pid);
    // The returned length leaves out the terminator, which must be present for strlen to agree.
    EXPECT_EQ(length, std::strlen(out));
    // Nothing is written beyond the payload buffer.
    EXPECT_EQ(std::string(out + support::SYSLOG_BUFFER_SIZE, 64), std::string(64, 'X'));
    return std::string(out, length);
}

struct PayloadCase {
    const char* name;
    // Already multiplied by 8, unlike a bare facility number: 32 stands for facility 4, and with
    // severity 3 gives <35>.
    int facility_value;
    int severity;
    const char* tag;
    const char* text;
    int pid;
    const char* payload;
};

// Severity 9 is cut to its low three bits, 9 & 7 = 1, so 8 + 1 gives <9>. The tag starts behind
// the last separator and ends before the last dot after it: name.tar.gz gives name.tar,
// dir/.hidden gives nothing, and the dot in a.b/c does not count.
const PayloadCase payload_cases[] = {
    {"error under AUTH", 32, 3, "C:\\BIN\\TOOL.EXE", "error: Invalid commandline option", 42,
     "<35>Jan 05 13:04:05 TOOL[42]: error: Invalid commandline option"},
    {"fatal under AUTH", 32, 2, "tool", "fatal: boom", 42,
     "<34>Jan 05 13:04:05 tool[42]: fatal: boom"},
    {"fatal under USER", 8, 2, "a/b/name", "fatal: boom", 42,
     "<10>Jan 05 13:04:05 name[42]: fatal: boom"},
    {"debug under LOCAL0", 128, 7, "name.tar.gz", "debug1: x", 7,
     "<135>Jan 05 13:04:05 name.tar[7]: debug1: x"},
    {"LOCAL7", 184, 6, "x\\y/z.q", "note", 123456, "<190>Jan 05 13:04:05 z[123456]: note"},
    {"only the low bits of the severity", 8, 9, "t", "m", 1, "<9>Jan 05 13:04:05 t[1]: m"},
    {"empty tag", 32, 3, "", "text", 42, "<35>Jan 05 13:04:05 [42]: text"},
    {"tag that is all extension", 32, 3, "dir/.hidden", "text", 42,
     "<35>Jan 05 13:04:05 [42]: text"},
    {"tag ending in a separator", 32, 3, "dir/", "text", 42, "<35>Jan 05 13:04:05 [42]: text"},
    {"dot before the last separator", 32, 3, "a.b/c", "text", 42,
     "<35>Jan 05 13:04:05 c[42]: text"},
    {"empty text", 32, 6, "tool", "", 42, "<38>Jan 05 13:04:05 tool[42]: "},
};

TEST_F(SyslogFormat, BuildsThePayloadOfEachCase) {
    for (const PayloadCase& t : payload_cases) {
        EXPECT_EQ(formatted(t.facility_value, t.severity, t.tag, t.text, JAN_05_13_04_05, t.pid),
                  t.payload)
            << t.name;
    }
}

TEST_F(SyslogFormat, TimeStampHasCLocaleMonthsAndTwoDigitFields) {
    // The 15th of every month of 2026 at 23:59:58.
    const long mid_month[] = {1768521598, 1771199998, 1773619198, 1776297598,
                              1778889598, 1781567998, 1784159998, 1786838398,
                              1789516798, 1792108798, 1794787198, 1797379198};
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) {
        EXPECT_EQ(formatted(8, 6, "t", "m", mid_month[m], 1),
                  std::string("<14>") + months[m] + " 15 23:59:58 t[1]: m");
    }
    // Midnight shows that zero hours, minutes and seconds are still written with two digits.
    EXPECT_EQ(formatted(8, 6, "t", "m", 1798675200, 1), "<14>Dec 31 00:00:00 t[1]: m");
}

TEST_F(SyslogFormat, TimeStampIsLocalTime) {
    // POSIX zones count westward, so -2 lies east and 13:04:05 becomes 15:04:05. The next SetUp
    // puts UTC back.
    setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
    tzset();
    EXPECT_EQ(formatted(8, 6, "t", "m", JAN_05_13_04_05, 1), "<14>Jan 05 15:04:05 t[1]: m");
}

TEST_F(SyslogFormat, LongPiecesAreCutToTheBuffer) {
    const std::string stamp = "<35>Jan 05 13:04:05 ";
    const std::string text(support::SYSLOG_BUFFER_SIZE - 1, 'a');
    const std::string cut_text = formatted(32, 3, "tool", text.c_str(), JAN_05_13_04_05, 42);
    // At most 1023 characters fit. The stamp takes 20 and "tool[42]: " 10, which leaves 993 for
    // the text.
    EXPECT_EQ(cut_text, stamp + "tool[42]: " + std::string(1023 - stamp.size() - 10, 'a'));

    // The process id survives a tag that fills the buffer; the tag gives way.
    const std::string tag(2000, 'T');
    const std::string cut_tag = formatted(32, 3, tag.c_str(), "hello", JAN_05_13_04_05, 42);
    // With "[42]: " taking 6, the tag keeps 1023 - 20 - 6 = 997 characters and nothing of the text
    // fits.
    EXPECT_EQ(cut_tag, stamp + std::string(1023 - stamp.size() - 6, 'T') + "[42]: ");
}

}  // namespace
