// SPDX-License-Identifier: ISC
#include "check/fields.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

double estimate(std::vector<std::string>& texts, double most_bytes = 20.0) {
    std::vector<check::RunOutput> outputs;
    for (std::string& text : texts) {
        outputs.push_back({reinterpret_cast<unsigned char*>(text.data()), text.size()});
    }
    return check::conservative_estimate(outputs.data(), static_cast<int>(outputs.size()),
                                        most_bytes);
}

std::vector<std::string> runs_of(int count, std::string (*make)(int run, std::mt19937& random)) {
    std::mt19937 random(5);
    std::vector<std::string> texts;
    for (int run = 0; run < count; ++run) {
        texts.push_back(make(run, random));
    }
    return texts;
}

TEST(MostCommonValue, TheBoundIsThatOfTheUsualEstimator) {
    // p = most / count, bound p + 2.576 sqrt(p (1 - p) / (count - 1)).
    EXPECT_NEAR(check::most_common_value_bits(1, 20), -std::log2(0.05 + 2.576 * 0.05), 1e-12);
    EXPECT_NEAR(check::most_common_value_bits(1, 100), -std::log2(0.01 + 2.576 * 0.01), 1e-12);
    EXPECT_EQ(check::most_common_value_bits(20, 20), 0.0);
    EXPECT_EQ(check::most_common_value_bits(1, 5), -std::log2(0.2 + 2.576 * 0.2));
    EXPECT_EQ(check::most_common_value_bits(1, 2), 0.0);
    EXPECT_EQ(check::most_common_value_bits(1, 1), 0.0);
}

TEST(ConservativeEstimate, WhatStepsEvenlyOrRepeatsAddsNothing) {
    struct Case {
        const char* name;
        std::string (*make)(int, std::mt19937&);
    };
    const Case cases[] = {
        {"constant", [](int, std::mt19937&) { return std::string("Linux 6.1.0 i686\n"); }},
        {"counter", [](int run, std::mt19937&) { return std::to_string(1000 + run) + "\n"; }},
        {"clock stepping evenly",
         [](int run, std::mt19937&) {
             return "time " + std::to_string(1735000000 + run * 3) + "." +
                    std::to_string(100000000 + run * 2500) + "\n";
         }},
        {"the same counter twice and text",
         [](int run, std::mt19937&) {
             const std::string n = std::to_string(run * 7);
             return std::string(3000, 'x') + "\nin " + n + " out " + n + "\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts = runs_of(20, c.make);
        EXPECT_EQ(estimate(texts), 0.0);
    }
}

TEST(ConservativeEstimate, AFieldAddsNoMoreThanItsRunsShow) {
    // A fresh 64-bit number in every run: all values differ, so one field
    // adds what 20 different values show, below log2(20) bits.
    std::vector<std::string> texts = runs_of(20, [](int, std::mt19937& random) {
        return "id " + std::to_string(random() % 1000000000) + " of the day\n";
    });
    const double one = check::most_common_value_bits(1, 18) / 8.0;
    EXPECT_NEAR(estimate(texts), one, 1e-9);
    EXPECT_LT(estimate(texts) * 8.0, std::log2(20.0));

    // Bits that take two values: no more than their values show.
    texts = runs_of(20, [](int, std::mt19937& random) {
        return std::string(random() % 2 == 0 ? "up" : "down") + "\n";
    });
    EXPECT_GT(estimate(texts), 0.0);
    EXPECT_LT(estimate(texts), 1.0 / 8.0);
}

TEST(ConservativeEstimate, FieldsThatMoveTogetherCountOnce) {
    auto together = [](int, std::mt19937& random) {
        const unsigned n = random() % 100000;
        return "a " + std::to_string(n) + " b " + std::to_string(2 * n + 3) + "\n";
    };
    auto apart = [](int, std::mt19937& random) {
        const unsigned n = random() % 100000;
        const unsigned m = random() % 100000;
        return "a " + std::to_string(n) + " b " + std::to_string(m) + "\n";
    };
    std::vector<std::string> moving = runs_of(30, together);
    std::vector<std::string> independent = runs_of(30, apart);
    std::vector<std::string> word = runs_of(30, [](int, std::mt19937& random) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%08x%08x", static_cast<unsigned>(random()),
                      static_cast<unsigned>(random()));
        return std::string(hex) + " " + hex + "\n";
    });
    const double one = estimate(moving);
    EXPECT_GT(one, 0.0);
    EXPECT_NEAR(estimate(independent), 2 * one, 0.05);
    EXPECT_NEAR(estimate(word), one, 0.05);
}

TEST(ConservativeEstimate, AClocksJitterCountsThoughItsSecondsStepWithIt) {
    // Runs 0.4 s apart with microseconds of jitter: the nanoseconds wrap
    // as the seconds step, so the two move together, and the richer one
    // is the one that counts.
    std::vector<std::string> texts = runs_of(100, [](int run, std::mt19937& random) {
        const long long nsec = 1735000000LL * 1000000000LL + run * 400000000LL +
                               static_cast<long long>(random() % 1000000);
        char text[32];
        std::snprintf(text, sizeof text, "%lld.%09lld\n", nsec / 1000000000, nsec % 1000000000);
        return std::string(text);
    });
    EXPECT_NEAR(estimate(texts) * 8.0, check::most_common_value_bits(1, 98), 1e-9);
}

TEST(ConservativeEstimate, NeverMoreThanTheBoundItIsGiven) {
    std::vector<std::string> texts = runs_of(20, [](int, std::mt19937& random) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text += "counter" + std::to_string(i) + " " + std::to_string(random() % 1000000) + "\n";
        }
        return text;
    });
    EXPECT_EQ(estimate(texts, 3.0), 3.0);
    EXPECT_EQ(estimate(texts, 0.0), 0.0);
}

TEST(ConservativeEstimate, LinesThatComeAndGoAreSingleFields) {
    // A listing whose length changes: the lines past the shorter ones are
    // whole fields, and nothing is read past any run's end.
    std::vector<std::string> texts = runs_of(20, [](int run, std::mt19937&) {
        std::string text = "total\n";
        for (int i = 0; i < run % 3; ++i) {
            text += "file" + std::to_string(i) + "\n";
        }
        return text;
    });
    const double bits = estimate(texts) * 8.0;
    EXPECT_GT(bits, 0.0);
    EXPECT_LE(bits, 2 * check::most_common_value_bits(6, 20) + 1e-9);
}

}  // namespace
