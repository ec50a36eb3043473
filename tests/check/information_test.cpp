// SPDX-License-Identifier: ISC
#include "check/information.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The measured information of these outputs.
check::Information measure(std::vector<std::string>& texts) {
    std::vector<check::RunOutput> outputs;
    for (std::string& text : texts) {
        outputs.push_back({reinterpret_cast<unsigned char*>(text.data()), text.size()});
    }
    return check::measured_information(outputs.data(), static_cast<int>(outputs.size()));
}

// count lines of 32 random bytes in hexadecimal, from a fixed seed so that
// the figures are the same on every run.
std::vector<std::string> random_hex(int count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int j = 0; j < 32; ++j) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(generator() & 0xff));
            text += digits;
        }
        texts.push_back(text + "\n");
    }
    return texts;
}

TEST(Information, WhatRepeatsAddsNothingBeyondTheCompressorsOverhead) {
    const std::string page(5000, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        int most;
    };
    Case cases[] = {
        {"empty", {"", "", "", "", ""}, 0},
        {"one line", std::vector<std::string>(5, "Linux 6.1.0 i686\n"), 2},
        {"a long page", std::vector<std::string>(5, page), 4},
        {"two runs", {"same\n", "same\n"}, 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        check::Information information = measure(c.texts);
        EXPECT_LE(information.median, c.most);
        EXPECT_GE(information.least, 0);
        EXPECT_LE(information.least, information.median);
    }
}

TEST(Information, FreshRandomBytesMeasureAsManyBytes) {
    // The compressor learns the hexadecimal alphabet from the other runs,
    // so a few more runs than the default bring it closer to 32.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::vector<std::string> texts = random_hex(8, seed);
        check::Information information = measure(texts);
        EXPECT_GE(information.median, 28);
        EXPECT_LE(information.median, 36);
        EXPECT_LE(information.least, information.median);
    }
}

TEST(Information, OutputsThatDoNotCompressAreMeasuredWhole) {
    // Binary noise grows under the compressor: what a run adds is then
    // about its own length, and measuring it must not fail.
    std::mt19937 generator(11);
    for (std::size_t length : {std::size_t{16} * 1024, std::size_t{256} * 1024}) {
        SCOPED_TRACE(length);
        std::vector<std::string> texts(3);
        for (std::string& text : texts) {
            for (std::size_t i = 0; i < length; ++i) {
                text += static_cast<char>(generator() & 0xff);
            }
        }
        check::Information information = measure(texts);
        EXPECT_GE(information.least, static_cast<int>(length));
        EXPECT_LE(information.median, static_cast<int>(length + length / 16));
    }
}

TEST(Information, ACounterAddsAFewBytesAndOneChangedRunIsNoMeasureOfTheRest) {
    std::vector<std::string> counter;
    for (int i = 0; i < 5; ++i) {
        counter.push_back(std::to_string(1000 + i) + "\n");
    }
    EXPECT_LE(measure(counter).median, 4);

    // One run of five differs by 32 random bytes: a run adds nothing in
    // the middle of the runs, and one run's change is no measure of them.
    std::vector<std::string> texts(5, std::string(2000, 'a'));
    texts[2] += random_hex(1, 7)[0];
    EXPECT_LE(measure(texts).median, 4);
}

}  // namespace
