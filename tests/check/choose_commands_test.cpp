// SPDX-License-Identifier: ISC
// The build's choice of the default command file, on candidates that are
// scripts of the test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ChooseCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = harness::make_temp_dir();
        random = script("random.sh",
                        "/usr/bin/od -An -N32 -tx1 /dev/urandom | /usr/bin/tr -d ' \\n'\necho\n");
        constant = script("constant.sh", "echo the same text on every run\n");
        failing = script("failing.sh", "exit 1\n");
    }
    void TearDown() override { harness::remove_tree(dir); }

    std::string script(const std::string& name, const std::string& body) {
        std::string path = dir + "/" + name;
        harness::write_file(path, "#!/bin/sh\n" + body);
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    // Candidates: a header, random lines (the first `generous` of them
    // credited far above what they print, the last one far below), a
    // counting line and lines that change only in the first pass or fail in
    // a later one when asked for, and the lines that must go.
    std::string candidates(int random_lines, int generous, bool with_counters) {
        std::string text = "# Candidates of the test.\n# Second header line.\n\n";
        for (int i = 0; i < random_lines; ++i) {
            const char* estimate = i < generous ? " 1.0\n" : " 0.05\n";
            text += "\"random " + std::to_string(i) + "\" " + random +
                    (i == random_lines - 1 ? " 0.00001\n" : estimate);
        }
        if (with_counters) {
            text += "\"counter\" " + counting("counter", "echo $n") + " 0.01\n";
            // Runs of the first pass number 20.
            text += "\"fading\" " +
                    counting("fading", "[ $n -lt 20 ] && " + random + " || echo the same") +
                    " 0.01\n";
            text += "\"breaking\" " + counting("breaking", "[ $n -lt 20 ] || exit 1\n" + random) +
                    " 0.01\n";
        }
        text += "\"constant\" " + constant + " 0.01\n";
        text += "\"failing\" " + failing + " 0.01\n";
        text += "\"vmstat\" undef 0.01\n";
        std::string path = dir + "/candidates";
        harness::write_file(path, text);
        return path;
    }

    // A script that runs body with n, the runs before this one.
    std::string counting(const std::string& name, const std::string& body) {
        const std::string count = dir + "/" + name + ".count";
        return script(name + ".sh", "n=0\nread n < " + count + " 2>/dev/null\necho $((n + 1)) > " +
                                        count + "\n" + body + "\n");
    }

    harness::ProgramRun choose(const std::string& candidates_file) {
        harness::ProgramOptions options;
        options.args = {"-DCHECK=" SEEDWELL_CHECK_PATH, "-DCANDIDATES=" + candidates_file,
                        "-DOUTPUT=" + output(), "-P", CHOOSE_COMMANDS_SCRIPT};
        options.env = {{"SOURCE_DATE_EPOCH", "86400"}, {"HOME", dir}};
        return harness::run_program(CMAKE_COMMAND_PATH, options);
    }

    std::string output() const { return dir + "/zel_prng_cmds"; }

    std::string dir;
    std::string random;
    std::string constant;
    std::string failing;
};

TEST_F(ChooseCommands, CreditsOnlyLinesThatMoveInEveryPassAndNoMoreThanTheirShare) {
    harness::ProgramRun run = choose(candidates(16, 2, true));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string text = harness::read_file(output());
    EXPECT_THAT(text, ::testing::StartsWith("# Candidates of the test.\n# Second header line.\n#\n"
                                            "# Chosen on this host by seedwell-check on "
                                            "1970-01-02, from 20 runs of\n"));
    std::smatch together;
    ASSERT_TRUE(
        std::regex_search(text, together, std::regex("show ([0-9]+\\.[0-9][0-9]) bytes together")));

    // Each kept line follows its figures: bytes of output and the
    // conservative estimate.
    std::vector<std::string> kept;
    std::istringstream lines(text);
    double conservative = 0.0;
    double bytes = 0.0;
    double total = 0.0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("conservative estimate ");
        if (at != std::string::npos) {
            conservative = std::stod(line.substr(at + 22));
            bytes = std::stod(line.substr(line.find(" ms: ") + 5));
        }
        if (line.empty() || line[0] != '"') {
            continue;
        }
        SCOPED_TRACE(line);
        kept.push_back(line);
        const std::string estimate = line.substr(line.rfind(' ') + 1);
        EXPECT_LE(std::stod(estimate) * bytes, conservative + 0.005);
        total += std::stod(estimate) * bytes;
        // Every line credited above its share is lowered; one credited
        // below it is not raised; one that read the same in a later pass
        // is credited nothing.
        if (line.rfind("\"random 15\"", 0) == 0) {
            EXPECT_EQ(estimate, "0.00001");
        } else if (line.rfind("\"fading\"", 0) == 0) {
            EXPECT_EQ(estimate, "0");
        } else {
            EXPECT_GT(std::stod(estimate), 0.0);
            EXPECT_LT(std::stod(estimate), 0.01);
        }
    }
    EXPECT_LE(total, std::stod(together[1]) + 0.005);
    // Every line that adds information, in file order.
    ASSERT_EQ(kept.size(), 18u) << text;
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_THAT(kept[i], ::testing::StartsWith("\"random " + std::to_string(i) + "\" "));
    }
    EXPECT_THAT(kept[16], ::testing::StartsWith("\"counter\" "));
    EXPECT_THAT(kept[17], ::testing::StartsWith("\"fading\" "));
    EXPECT_THAT(text, HasSubstr(", estimate lowered\n\"random 0\" " + random + " "));
    EXPECT_THAT(text, HasSubstr("credited nothing: its outputs repeated in a pass\n\"fading\""));
    EXPECT_THAT(text, HasSubstr("\n# Not kept:\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"breaking\" " + dir +
                                "/breaking.sh: fails in a later pass (unproven)\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"constant\" " + constant + ": constant\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"failing\" " + failing + ": fails\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"vmstat\" undef: missing\n"));

    // The build says the total credit, what the file says of it.
    std::smatch said;
    ASSERT_TRUE(
        std::regex_search(run.out, said,
                          std::regex("Kept 18 of 22 entropy commands \\(17 credited\\); the "
                                     "staged file's total credit is ([0-9]+\\.[0-9]{4}) "
                                     "bytes, what the runs show of them for certain; on a "
                                     "host without a system entropy source the timing-jitter "
                                     "source gives the generator its 32 bytes")))
        << run.out;
    EXPECT_NEAR(std::stod(said[1]), total, 0.0001 * 18);
    EXPECT_THAT(text, HasSubstr("and the file\n# " + said[1].str() + " bytes in all."));

    // The chosen file is what seedwell needs, and passes its own check.
    harness::ProgramOptions options;
    options.args = {"-f", output()};
    harness::ProgramRun check = harness::run_program(SEEDWELL_CHECK_PATH, options);
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(ChooseCommands, AQuietHostFillsTheFileWithConstantLinesCreditedNothing) {
    // Fifteen lines add information; the constant one, which runs, makes
    // the sixteen that seedwell loads and is credited nothing.
    harness::ProgramRun run = choose(candidates(15, 0, false));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Kept 16 of 18 entropy commands (15 credited, 1 that read the "
                                   "same in every run)"));
    const std::string text = harness::read_file(output());
    EXPECT_THAT(text, HasSubstr("credited nothing: they read the same in every\n"));
    EXPECT_THAT(text, HasSubstr("\n\"constant\" " + constant + " 0\n"));
    EXPECT_THAT(text, Not(HasSubstr("#   \"constant\"")));
    EXPECT_THAT(text, HasSubstr("\n#   \"failing\" " + failing + ": fails\n"));

    harness::ProgramOptions options;
    options.args = {"-f", output()};
    harness::ProgramRun check = harness::run_program(SEEDWELL_CHECK_PATH, options);
    EXPECT_THAT(check.out, HasSubstr("lines that seedwell loads: 16 of 16"));
    EXPECT_THAT(check.out, Not(HasSubstr("over-credited lines")));
}

TEST_F(ChooseCommands, FewerThanSixteenLinesThatRunFailWithTheVerdicts) {
    harness::ProgramRun run = choose(candidates(14, 0, false));
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err,
                HasSubstr("Only 15 of the 17 candidate entropy commands run on this host"));
    EXPECT_THAT(run.err, HasSubstr("\"failing\" " + failing + ": fails"));
    EXPECT_NE(access(output().c_str(), F_OK), 0);
}

}  // namespace
