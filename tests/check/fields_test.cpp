// SPDX-License-Identifier: ISC
#include "check/fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Make = std::function<std::string(int run, std::mt19937& random)>;
using Outputs = std::vector<std::string>;

Outputs runs_of(int count, const Make& make, unsigned seed = 5) {
    std::mt19937 random(seed);
    Outputs outputs;
    for (int run = 0; run < count; ++run) {
        outputs.push_back(make(run, random));
    }
    return outputs;
}

// The runs' outputs as the estimate takes them, pointing into texts.
std::vector<check::RunOutput> runs(Outputs& texts) {
    std::vector<check::RunOutput> outputs;
    for (std::string& text : texts) {
        outputs.push_back({reinterpret_cast<unsigned char*>(text.data()), text.size()});
    }
    return outputs;
}

double estimate(Outputs& texts, double most_bytes = 20.0, check::Grouping* grouping = nullptr) {
    std::vector<check::RunOutput> outputs = runs(texts);
    return check::conservative_estimate(outputs.data(), static_cast<int>(outputs.size()),
                                        most_bytes, grouping);
}

double estimate_of(int count, const Make& make, unsigned seed = 5) {
    Outputs outputs = runs_of(count, make, seed);
    return estimate(outputs);
}

// What the classes of the values show: the most-common-value bound of the
// most frequent of them, in bytes.
template <typename T>
double shown_by(const std::vector<T>& values) {
    std::map<T, int> classes;
    int most = 0;
    for (const T& value : values) {
        most = std::max(most, ++classes[value]);
    }
    return check::most_common_value_bits(most, static_cast<int>(values.size())) / 8.0;
}

std::string hex(unsigned long long value, const char* format = "%llx") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST(MostCommonValue, TheBoundIsThatOfTheUsualEstimator) {
    // p = most / count, bound p + 2.576 sqrt(p (1 - p) / (count - 1)).
    EXPECT_NEAR(check::most_common_value_bits(1, 20), -std::log2(0.05 + 2.576 * 0.05), 1e-12);
    EXPECT_NEAR(check::most_common_value_bits(1, 100), -std::log2(0.01 + 2.576 * 0.01), 1e-12);
    EXPECT_EQ(check::most_common_value_bits(20, 20), 0.0);
    EXPECT_EQ(check::most_common_value_bits(1, 5), -std::log2(0.2 + 2.576 * 0.2));
    EXPECT_EQ(check::most_common_value_bits(1, 3), 0.0);
    EXPECT_EQ(check::most_common_value_bits(1, 1), 0.0);
    EXPECT_EQ(check::most_common_value_bits(0, 0), 0.0);
}

TEST(ConservativeEstimate, WhatStepsEvenlyOrRepeatsAddsNothingInAnyBaseOrLength) {
    struct Case {
        const char* name;
        Make make;
    };
    const Case cases[] = {
        {"constant", [](int, std::mt19937&) { return std::string("Linux 6.1.0 i686\n"); }},
        {"counter", [](int run, std::mt19937&) { return std::to_string(1000 + run) + "\n"; }},
        {"counter in hexadecimal",
         [](int run, std::mt19937&) {
             return hex(0xff0 + run) + " " + hex(0xff0 + run, "%llX") + "\n";
         }},
        {"counter with 0x",
         [](int run, std::mt19937&) { return "at 0x" + hex(0x7ff0 + 3 * run) + "\n"; }},
        {"counter in octal",
         [](int run, std::mt19937&) { return hex(0750 + run, "0%llo") + "\n"; }},
        {"counter of 25 digits",
         [](int run, std::mt19937&) {
             return "9999999999999999999" + std::to_string(999980 + run) + "\n";
         }},
        {"counter across 2^63",
         [](int run, std::mt19937&) {
             return std::to_string(9223372036854775800ull + run) + "\n";
         }},
        {"counter past 2^64",
         [](int run, std::mt19937&) {
             return "18446744073709551" + std::to_string(600 + run) + "\n";
         }},
        {"counter glued to its unit",
         [](int run, std::mt19937&) { return std::to_string(4096 + 8 * run) + "kB\n"; }},
        {"clock stepping evenly",
         [](int run, std::mt19937&) {
             return "time " + std::to_string(1735000000 + run * 3) + "." +
                    std::to_string(100000000 + run * 2500) + " up " + std::to_string(100 + run) +
                    ":" + std::to_string(10 + run) + "\n";
         }},
        {"the same counter twice and text",
         [](int run, std::mt19937&) {
             const std::string n = std::to_string(run * 7);
             return std::string(3000, 'x') + "\nin " + n + " out " + n + "\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int count : {5, 20, 100}) {
            SCOPED_TRACE(count);
            EXPECT_EQ(estimate_of(count, c.make), 0.0);
        }
    }
}

TEST(ConservativeEstimate, ALineShowsNoMoreThanItsDistinctOutputs) {
    // A fresh 64-bit number, or two, or many, in every run: all outputs
    // differ, which is all that can be shown.
    const Make numbers[] = {
        [](int, std::mt19937& random) {
            return "id " + std::to_string(random()) + " of the day\n";
        },
        [](int, std::mt19937& random) {
            return "a " + std::to_string(random()) + " b " + std::to_string(random()) + "\n";
        },
        // Numbers of 19 and 20 digits, beyond what 64 bits hold with a sign.
        [](int, std::mt19937& random) {
            return "big " + std::to_string(random() | 1000000000u) + std::to_string(random()) +
                   std::to_string(random() % 10) + "\n";
        },
        [](int, std::mt19937& random) {
            std::string text;
            for (int i = 0; i < 200; ++i) {
                text += "counter" + std::to_string(i) + " " + std::to_string(random()) + "\n";
            }
            return text;
        },
    };
    for (const Make& make : numbers) {
        for (int count : {5, 20, 100}) {
            SCOPED_TRACE(count);
            EXPECT_NEAR(estimate_of(count, make), check::most_common_value_bits(1, count) / 8.0,
                        1e-12);
        }
    }
    // Bits that take two values: no more than their values show.
    const double bits = estimate_of(20, [](int, std::mt19937& random) {
        return std::string(random() % 2 == 0 ? "up" : "down") + "\n";
    });
    EXPECT_GT(bits, 0.0);
    EXPECT_LT(bits, 1.0 / 8.0);
}

TEST(ConservativeEstimate, EveryFormOfOneValueCountsAsTheValueOnce) {
    // A byte in many forms: numbers in three bases, its powers, a hash, the
    // parities of its masks as words, its name spelt out. No form adds to
    // what the byte's own values show.
    struct Case {
        const char* name;
        std::string (*print)(unsigned byte);
    };
    const Case cases[] = {
        {"numbers and a hash",
         [](unsigned v) {
             return "dec " + std::to_string(v) + " hex " + hex(v) + " 0x" + hex(v, "%02llX") +
                    " oct " + hex(v, "0%llo") + " square " + std::to_string(v * v) + " cube " +
                    std::to_string(v * v * v) + " hash " +
                    hex(std::hash<unsigned>{}(v)*0x9e3779b97f4a7c15ull) + "\n";
         }},
        {"parity words",
         [](unsigned v) {
             std::string text = std::to_string(v) + "\n";
             for (unsigned mask = 1; mask < 256; ++mask) {
                 text += __builtin_parity(v & mask) ? "odd\n" : "even\n";
             }
             return text;
         }},
        {"spelt and counted",
         [](unsigned v) {
             std::string word;
             for (unsigned b = v; b != 0; b /= 26) {
                 word += static_cast<char>('a' + b % 26);
             }
             return "name " + word + "!" + " as " + std::to_string(v) + "\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int count : {20, 100}) {
            std::mt19937 random(7);
            std::vector<unsigned> bytes;
            Outputs outputs;
            for (int run = 0; run < count; ++run) {
                bytes.push_back(random() % 256);
                outputs.push_back(c.print(bytes.back()));
            }
            EXPECT_GT(estimate(outputs), 0.0);
            EXPECT_LE(estimate(outputs), shown_by(bytes) + 1e-12) << count;
        }
    }
}

TEST(ConservativeEstimate, AFieldThatPartlyFollowsFromOneCountedAddsOnlyWhatItParts) {
    // Two words, the second a copy of the first but in about one run of
    // four: together they show what their pairs show, far less than the
    // two apart.
    const char* const names[] = {"north", "south", "east", "west"};
    for (int count : {20, 100}) {
        std::mt19937 random(11);
        std::vector<std::pair<int, int>> pairs;
        Outputs outputs;
        for (int run = 0; run < count; ++run) {
            const int first = static_cast<int>(random() % 4);
            const int second = random() % 4 == 0 ? static_cast<int>(random() % 4) : first;
            pairs.push_back({first, second});
            outputs.push_back(std::string(names[first]) + " then " + names[second] + "\n");
        }
        std::vector<int> firsts;
        for (const auto& pair : pairs) {
            firsts.push_back(pair.first);
        }
        SCOPED_TRACE(count);
        EXPECT_NEAR(estimate(outputs), shown_by(pairs), 1e-12);
        EXPECT_GT(estimate(outputs), shown_by(firsts));
    }
}

TEST(ConservativeEstimate, NumbersAndWordsOfOneValueShowAlikeOnFewRuns) {
    // A trend is looked for over the runs that every order of change
    // covers, so that on few runs a number does not lose to its own changes
    // only for having fewer of them to show.
    for (int count : {4, 5, 6}) {
        SCOPED_TRACE(count);
        const double number = estimate_of(count, [](int, std::mt19937& random) {
            return std::to_string(random() % 1000) + "\n";
        });
        const double word = estimate_of(count, [](int, std::mt19937& random) {
            std::string text;
            for (unsigned v = random() % 1000; v != 0; v /= 10) {
                text += static_cast<char>('g' + v % 10);
            }
            return text + "\n";
        });
        EXPECT_GT(number, 0.0);
        EXPECT_EQ(number, word);
    }
}

TEST(ConservativeEstimate, AClocksJitterCountsAndItsTrendDoesNot) {
    // Runs 0.4 s apart with microseconds of jitter, as one number with a
    // decimal point and as two: what every run tells apart counts.
    const Make clocks[] = {
        [](int run, std::mt19937& random) {
            const long long nsec = 1735000000LL * 1000000000LL + run * 400000000LL +
                                   static_cast<long long>(random() % 1000000);
            char text[32];
            std::snprintf(text, sizeof text, "%lld.%09lld\n", nsec / 1000000000, nsec % 1000000000);
            return std::string(text);
        },
        [](int run, std::mt19937& random) {
            const long long nsec = 1735000000LL * 1000000000LL + run * 400000000LL +
                                   static_cast<long long>(random() % 1000000);
            return std::to_string(nsec / 1000000000) + " s " + std::to_string(nsec % 1000000000) +
                   " ns\n";
        },
    };
    for (const Make& clock : clocks) {
        EXPECT_NEAR(estimate_of(100, clock), check::most_common_value_bits(1, 100) / 8.0, 1e-12);
    }
    // Jitter of a few steps on a trend: what the jitter shows, below what
    // its distinct values would.
    const double jitter = estimate_of(100, [](int run, std::mt19937& random) {
        return std::to_string(500000 + 50 * run + static_cast<int>(random() % 3)) + "\n";
    });
    EXPECT_GT(jitter, 0.0);
    EXPECT_LT(jitter, check::most_common_value_bits(1, 100) / 8.0 / 2);
}

TEST(ConservativeEstimate, ColumnsOfFixedWidthShowTheirValuesWhateverTheirBlanks) {
    // A counter, a nibble's name and the nibble, padded to columns: the
    // blanks come and go with the widths, and only the nibble counts.
    const char* const names[] = {"zero",   "one",      "two",      "three",  "four", "five",
                                 "six",    "seven",    "eight",    "nine",   "ten",  "eleven",
                                 "twelve", "thirteen", "fourteen", "fifteen"};
    for (int count : {20, 100}) {
        std::mt19937 random(13);
        std::vector<unsigned> nibbles;
        Outputs outputs;
        for (int run = 0; run < count; ++run) {
            nibbles.push_back(random() % 16);
            char text[64];
            std::snprintf(text, sizeof text, "%10d %-9s %3u\n", 999990 + 7 * run,
                          names[nibbles.back()], nibbles.back());
            outputs.push_back(text);
        }
        SCOPED_TRACE(count);
        EXPECT_GT(estimate(outputs), 0.0);
        EXPECT_LE(estimate(outputs), shown_by(nibbles) + 1e-12);
    }
}

TEST(ConservativeEstimate, NeverMoreThanTheBoundItIsGiven) {
    Outputs outputs =
        runs_of(20, [](int, std::mt19937& random) { return std::to_string(random()) + "\n"; });
    EXPECT_EQ(estimate(outputs, 0.1), 0.1);
    EXPECT_EQ(estimate(outputs, 0.0), 0.0);
    EXPECT_EQ(estimate(outputs, -1.0), 0.0);
}

TEST(ConservativeEstimate, LinesThatComeAndGoAreSingleFields) {
    // A listing whose length changes: the lines past the shorter ones are
    // whole fields, and nothing is read past any run's end.
    Outputs outputs = runs_of(20, [](int run, std::mt19937&) {
        std::string text = "total\n";
        for (int i = 0; i < run % 3; ++i) {
            text += "file" + std::to_string(i) + "\n";
        }
        return text;
    });
    std::vector<int> lengths;
    for (int run = 0; run < 20; ++run) {
        lengths.push_back(run % 3);
    }
    EXPECT_NEAR(estimate(outputs), shown_by(lengths), 1e-12);
}

// The groupings of lines made by make, each seeded from its own seed.
double joint_of(const std::vector<std::pair<Make, unsigned>>& lines, int count, double* each_most) {
    std::vector<check::Grouping> groupings;
    *each_most = 0.0;
    for (const auto& [make, seed] : lines) {
        Outputs outputs = runs_of(count, make, seed);
        check::Grouping grouping;
        const double bytes = estimate(outputs, 20.0, &grouping);
        EXPECT_EQ(grouping.bits, bytes * 8.0);
        *each_most = std::max(*each_most, bytes);
        groupings.push_back(grouping);
    }
    const double joint = check::joint_bits(groupings.data(), static_cast<int>(groupings.size()));
    for (check::Grouping& grouping : groupings) {
        check::release_grouping(&grouping);
    }
    return joint / 8.0;
}

TEST(JointEstimate, LinesShowTogetherNoMoreThanTheirJointOutputs) {
    const Make byte = [](int, std::mt19937& random) {
        return std::to_string(random() % 256) + "\n";
    };
    const Make byte_in_hex = [](int, std::mt19937& random) { return hex(random() % 256) + "\n"; };
    const Make counter = [](int run, std::mt19937&) { return std::to_string(run) + "\n"; };
    const Make bit = [](int, std::mt19937& random) {
        return std::string(random() % 2 ? "yes\n" : "no\n");
    };
    for (int count : {20, 100}) {
        SCOPED_TRACE(count);
        double each = 0.0;
        // One byte in several lines and forms: no more than one of them.
        const double same =
            joint_of({{byte, 3}, {byte_in_hex, 3}, {byte, 3}, {counter, 1}}, count, &each);
        EXPECT_EQ(same, each);
        // Lines apart: more than each, and no more than all outputs differing.
        const double apart = joint_of({{bit, 1}, {bit, 2}, {bit, 3}}, count, &each);
        EXPECT_GT(apart, each);
        EXPECT_LE(apart, check::most_common_value_bits(1, count) / 8.0);
        EXPECT_EQ(joint_of({{counter, 1}}, count, &each), 0.0);
    }
    EXPECT_EQ(check::joint_bits(nullptr, 0), 0.0);
}

}  // namespace
