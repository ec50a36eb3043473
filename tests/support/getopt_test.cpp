// SPDX-License-Identifier: ISC
#include "support/getopt.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "support/progname.h"

namespace {

// Drives support::getopt through whole argument vectors and compares each result, optarg, the
// final optind and the text on standard error. The scanner keeps its place in globals between
// calls, so the tests call getopt_reset before their first scan. In the table test a Step holds
// the outcome of one call; the calls run with standard error captured, and the comparisons follow
// once it is restored.
struct Step {
    int result;
    const char* arg;  // optarg after an option is returned; null for none
};

// The words include the program name, so scanning starts at index 1. The number of steps sets how
// many calls are made; the test does not stop by itself at -1. The final_optind is the index of
// the first word left unscanned, and equals the word count when all were consumed.
struct GetoptCase {
    const char* name;
    std::vector<std::string> words;
    const char* optstring;
    int opterr;
    std::vector<Step> steps;  // the last step is the -1 that ends scanning
    int final_optind;
    std::string diagnostics;
};

// In an option string, a colon after a letter means that the option takes an argument. "-vb48"
// thus yields 'v', then 'b' with the rest of the word, "48", and optind 2. A leading colon
// silences the diagnostics and turns a missing argument into ':' instead of '?'. The lone hyphen
// case calls twice to show that a finished scan stays finished, with optind still at 1.
const GetoptCase cases[] = {
    {"separate argument",
     {"seedwell", "-v", "-b", "48"},
     "vxXhb:",
     1,
     {{'v', nullptr}, {'b', "48"}, {-1, nullptr}},
     4,
     ""},
    {"joined argument",
     {"seedwell", "-vb48"},
     "vxXhb:",
     1,
     {{'v', nullptr}, {'b', "48"}, {-1, nullptr}},
     2,
     ""},
    {"grouped flags",
     {"seedwell", "-xv", "-X"},
     "vxXhb:",
     1,
     {{'x', nullptr}, {'v', nullptr}, {'X', nullptr}, {-1, nullptr}},
     3,
     ""},
    {"argument that looks like an option",
     {"seedwell", "-b", "-v"},
     "vxXhb:",
     1,
     {{'b', "-v"}, {-1, nullptr}},
     3,
     ""},
    {"unknown option",
     {"seedwell", "-q"},
     "vxXhb:",
     1,
     {{'?', nullptr}, {-1, nullptr}},
     2,
     "seedwell: illegal option -- q\n"},
    {"unknown option inside a group",
     {"seedwell", "-qv"},
     "vxXhb:",
     1,
     {{'?', nullptr}, {'v', nullptr}, {-1, nullptr}},
     2,
     "seedwell: illegal option -- q\n"},
    {"colon is no option",
     {"seedwell", "-:"},
     "vxXhb:",
     1,
     {{'?', nullptr}, {-1, nullptr}},
     2,
     "seedwell: illegal option -- :\n"},
    {"missing argument",
     {"seedwell", "-v", "-b"},
     "vxXhb:",
     1,
     {{'v', nullptr}, {'?', nullptr}, {-1, nullptr}},
     3,
     "seedwell: option requires an argument -- b\n"},
    {"missing argument, leading colon",
     {"seedwell", "-b"},
     ":vb:",
     1,
     {{':', nullptr}, {-1, nullptr}},
     2,
     ""},
    {"unknown option, leading colon",
     {"seedwell", "-q"},
     ":vb:",
     1,
     {{'?', nullptr}, {-1, nullptr}},
     2,
     ""},
    {"diagnostics off",
     {"seedwell", "-q", "-b"},
     "vb:",
     0,
     {{'?', nullptr}, {'?', nullptr}, {-1, nullptr}},
     3,
     ""},
    {"double hyphen word ends the options",
     {"seedwell", "--verbose", "-v"},
     "vxXhb:",
     1,
     {{-1, nullptr}},
     2,
     ""},
    {"bare double hyphen", {"seedwell", "--", "-v"}, "vxXhb:", 1, {{-1, nullptr}}, 2, ""},
    {"lone hyphen stays as operand",
     {"seedwell", "-", "-v"},
     "vxXhb:",
     1,
     {{-1, nullptr}, {-1, nullptr}},
     1,
     ""},
    {"first operand ends scanning",
     {"seedwell", "-v", "file", "-x"},
     "vxXhb:",
     1,
     {{'v', nullptr}, {-1, nullptr}},
     2,
     ""},
    {"no words", {"seedwell"}, "vxXhb:", 1, {{-1, nullptr}}, 1, ""},
};

TEST(Getopt, ScansTheArgumentVectorsOfTheTable) {
    // The diagnostics in the table begin with this name.
    support::progname = "seedwell";
    for (const GetoptCase& t : cases) {
        // A private copy gives the scanner writable words. It must not grow once argv points into
        // it, as that could move the strings.
        std::vector<std::string> words = t.words;
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        // Added to argv only, so argc, taken from words, does not count it.
        argv.push_back(nullptr);
        const int argc = static_cast<int>(words.size());
        support::getopt_reset();
        support::opterr = t.opterr;
        std::vector<Step> got;
        const std::string diagnostics = support_test::capture_stderr([&] {
            for (std::size_t i = 0; i < t.steps.size(); ++i) {
                const int result = support::getopt(argc, argv.data(), t.optstring);
                // Keeps the bare pointer; words and argv outlive the comparisons below, so an
                // argument inside them can still be read.
                got.push_back({result, support::optarg});
            }
        });
        ASSERT_EQ(got.size(), t.steps.size());
        for (std::size_t i = 0; i < t.steps.size(); ++i) {
            EXPECT_EQ(got[i].result, t.steps[i].result) << t.name << " step " << i;
            // optarg is set only when an option is returned.
            if (t.steps[i].result == -1 || t.steps[i].result == '?' || t.steps[i].result == ':') {
                continue;
            }
            if (t.steps[i].arg == nullptr) {
                EXPECT_EQ(got[i].arg, nullptr) << t.name << " step " << i;
            } else if (got[i].arg != nullptr) {
                EXPECT_STREQ(got[i].arg, t.steps[i].arg) << t.name << " step " << i;
            } else {
                ADD_FAILURE() << t.name << " step " << i << ": no optarg";
            }
        }
        EXPECT_EQ(support::optind, t.final_optind) << t.name;
        EXPECT_EQ(diagnostics, t.diagnostics) << t.name;
    }
}

// Both calls return '?', the first for an unknown letter and the second for a missing argument, so
// optopt is what tells the caller which option was at fault.
TEST(Getopt, RemembersTheCharacterExaminedLast) {
    char prog[] = "seedwell", option[] = "-q", missing[] = "-b";
    char* argv[] = {prog, option, missing, nullptr};
    support::getopt_reset();
    // Keeps the two expected complaints off the test's own standard error.
    support::opterr = 0;
    EXPECT_EQ(support::getopt(3, argv, "b:"), '?');
    EXPECT_EQ(support::optopt, 'q');
    EXPECT_EQ(support::getopt(3, argv, "b:"), '?');
    EXPECT_EQ(support::optopt, 'b');
}

// A null option string must neither be read nor consume a word: optind stays at 1 although "-v" is
// waiting there.
TEST(Getopt, NullOptionStringEndsAtOnce) {
    char prog[] = "seedwell", option[] = "-v";
    char* argv[] = {prog, option, nullptr};
    support::getopt_reset();
    EXPECT_EQ(support::getopt(2, argv, nullptr), -1);
    EXPECT_EQ(support::optind, 1);
}

}  // namespace
