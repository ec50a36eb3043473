// SPDX-License-Identifier: ISC
#include "check/information.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The measured information of these outputs.
double measure(std::vector<std::string>& texts) {
    std::vector<check::RunOutput> outputs;
    for (std::string& text : texts) {
        outputs.push_back({reinterpret_cast<unsigned char*>(text.data()), text.size()});
    }
    return check::measured_information(outputs.data(), static_cast<int>(outputs.size()));
}

// count runs of make's output, from a fixed seed so that the figures are
// the same on every run of the test.
template <typename Make>
std::vector<std::string> runs_of(int count, unsigned seed, Make make) {
    std::mt19937 generator(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(make(generator));
    }
    return texts;
}

std::string random_hex(std::mt19937& generator, int bytes) {
    std::string text;
    for (int j = 0; j < bytes; ++j) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(generator() & 0xff));
        text += digits;
    }
    return text + "\n";
}

TEST(Information, WhatRepeatsCostsNextToNothing) {
    // A long repeat costs a few bits a match of the longest length the
    // compressor codes, 273 bytes.
    const std::string page(5000, 'x');
    const double matches = static_cast<double>(page.size()) / 273 + 1;
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        double most;
    };
    Case cases[] = {
        {"empty", std::vector<std::string>(5, ""), 0.0},
        {"one line", std::vector<std::string>(5, "Linux 6.1.0 i686\n"), 1.0},
        {"a long page", std::vector<std::string>(5, page), matches},
        {"a long page, many times", std::vector<std::string>(100, page), matches / 8},
        {"two runs", {"same\n", "same\n"}, 3.0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double information = measure(c.texts);
        EXPECT_GE(information, 0.0);
        EXPECT_LE(information, c.most);
    }
    // Every run one of two long random texts: once both are seen, a run
    // costs what picking one of them costs, however long they are.
    std::mt19937 generator(3);
    const std::string texts[] = {random_hex(generator, 500), random_hex(generator, 500)};
    std::vector<std::string> picks =
        runs_of(40, 4, [&](std::mt19937& g) { return texts[g() % 2]; });
    EXPECT_LE(measure(picks), 1000.0 / 20);
}

TEST(Information, NeverFallsBelowTheEntropyOfARun) {
    // Sources whose truth is known: a bit as a word, a byte as a number, 16
    // bytes in hexadecimal; at few runs and at many.
    struct Source {
        const char* name;
        double truth;  // bytes
        std::string (*make)(std::mt19937&);
    };
    const Source sources[] = {
        {"bit", 0.125,
         [](std::mt19937& g) { return std::string(g() % 2 ? "heads\n" : "tails\n"); }},
        {"byte", 1.0, [](std::mt19937& g) { return std::to_string(g() % 256) + "\n"; }},
        {"16 bytes", 16.0, [](std::mt19937& g) { return random_hex(g, 16); }},
    };
    for (const Source& source : sources) {
        for (int runs : {2, 5, 20, 100, 1000}) {
            for (unsigned seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(std::string(source.name) + ", " + std::to_string(runs) +
                             " runs, seed " + std::to_string(seed));
                std::vector<std::string> texts = runs_of(runs, seed, source.make);
                EXPECT_GE(measure(texts), source.truth);
            }
        }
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
        const double information = measure(texts);
        EXPECT_GE(information, static_cast<double>(length));
        EXPECT_LE(information, static_cast<double>(length + length / 16));
    }
}

}  // namespace
