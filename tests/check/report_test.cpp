// SPDX-License-Identifier: ISC
#include "check/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

// What print writes to a stream.
template <typename Print>
std::string printed(Print&& print) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_NE(out, nullptr);
    print(out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

std::string json_row_of(const check::LineCheck& line) {
    return printed([&](std::FILE* out) { check::print_json_row(out, line); });
}

TEST(JsonReport, CommandStringsBecomeValidJsonStrings) {
    struct Case {
        const char* name;
        std::string command;
        std::string json;
    };
    const Case cases[] = {
        {"quote and backslash", "say \"hi\" \\n", "\"say \\\"hi\\\" \\\\n\""},
        {"control bytes", "a\tb\nc\x01\x1f\x7f", "\"a\\u0009b\\u000ac\\u0001\\u001f\\u007f\""},
        {"UTF-8 of every length", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"stray bytes", "\xff x \x80 \xfe", "\"\\ufffd x \\ufffd \\ufffd\""},
        {"a sequence cut short", "\xe2\x82 x \xc3", "\"\\ufffd\\ufffd x \\ufffd\""},
        {"an overlong form", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"the last code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check::LineCheck line;
        check::check_undefined(3, c.command.c_str(), c.command.c_str(), &line);
        std::string row = json_row_of(line);
        EXPECT_THAT(row, HasSubstr("\"command\":" + c.json + ",\"program\":" + c.json + ","));
    }
}

TEST(JsonReport, FiguresThatAreNoNumbersAreNull) {
    check::LineCheck line;
    check::check_undefined(7, "nan", "/bin/true", &line);
    line.ran = true;
    line.runs = 2;
    line.ended_well = 2;
    line.median_msec = 1.5;
    line.median_bytes = 4;
    line.distinct_outputs = 2;
    line.estimate = std::nan("");
    line.credit = std::nan("");
    line.verdict = check::VERDICT_OK;
    EXPECT_THAT(json_row_of(line), HasSubstr(",\"estimate\":null,"));
    EXPECT_THAT(json_row_of(line), HasSubstr(",\"credit\":null,"));
    EXPECT_THAT(json_row_of(line), HasSubstr(",\"msec\":1.50,"));

    line.estimate = HUGE_VAL;
    line.credit = 20.0;
    EXPECT_THAT(json_row_of(line), HasSubstr(",\"estimate\":null,"));
    EXPECT_THAT(json_row_of(line), HasSubstr(",\"credit\":20.00,"));
    line.estimate = 0.25;
    EXPECT_THAT(json_row_of(line), HasSubstr(",\"estimate\":0.25,"));

    check::FileSummary summary = {};
    summary.msec = 3.0;
    summary.credit = -HUGE_VAL;
    std::string text = printed([&](std::FILE* out) { check::print_json_summary(out, summary); });
    EXPECT_THAT(text, HasSubstr(",\"msec\":3.00,\"credit\":null,"));
}

TEST(JsonReport, EveryFlagThatAppliesIsSetWhateverTheVerdict) {
    check::LineCheck line;
    check::check_undefined(4, "cat", "/bin/cat", &line);
    line.ran = true;
    line.loaded = true;
    line.runs = 5;
    line.ended_well = 5;
    line.distinct_outputs = 1;
    line.median_bytes = 10;
    line.credit = 0.5;
    line.information = 2.0;
    line.conservative = 0.0;
    check::judge_credit(&line);
    line.verdict = check::VERDICT_CONSTANT;
    // A constant output's figures are the compressor's overhead: any
    // credit is too much, and there is no spread.
    EXPECT_THAT(json_row_of(line),
                HasSubstr(",\"constant\":true,\"over_credited\":true,\"unproven\":false,"
                          "\"within_spread\":false,\"verdict\":\"constant\"}\n"));

    line.distinct_outputs = 5;
    line.credit = 2.5;
    line.conservative = 1.0;
    check::judge_credit(&line);
    EXPECT_THAT(json_row_of(line),
                HasSubstr(",\"constant\":false,\"over_credited\":false,\"unproven\":true,"
                          "\"within_spread\":true,"));

    check::check_rejected(9, "missing entropy estimate", &line);
    EXPECT_EQ(json_row_of(line),
              "{\"kind\":\"line\",\"line\":9,\"problem\":\"missing entropy "
              "estimate\",\"verdict\":\"rejected\"}\n");
}

}  // namespace
