// SPDX-License-Identifier: ISC
// The build's choice of the default command file, on candidates that are
// scripts of the test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.h"

namespace {

using ::testing::HasSubstr;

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
    // credited far above what they print), a counting line when asked
    // for, and the lines that must go.
    std::string candidates(int random_lines, int generous, bool with_counter) {
        std::string text = "# Candidates of the test.\n# Second header line.\n\n";
        for (int i = 0; i < random_lines; ++i) {
            text += "\"random " + std::to_string(i) + "\" " + random +
                    (i < generous ? " 1.0\n" : " 0.05\n");
        }
        if (with_counter) {
            text += "\"counter\" " +
                    script("counter.sh", "n=0\nread n < " + dir + "/count\necho $((n + 1)) > " +
                                             dir + "/count\necho $n\n") +
                    " 0.01\n";
        }
        text += "\"constant\" " + constant + " 0.01\n";
        text += "\"failing\" " + failing + " 0.01\n";
        text += "\"vmstat\" undef 0.01\n";
        std::string path = dir + "/candidates";
        harness::write_file(path, text);
        return path;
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

TEST_F(ChooseCommands, KeepsTheUsableLinesCreditedAtMostHalfTheirInformation) {
    harness::ProgramRun run = choose(candidates(16, 2, true));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string text = harness::read_file(output());
    EXPECT_THAT(text, ::testing::StartsWith("# Candidates of the test.\n# Second header line.\n#\n"
                                            "# Chosen on this host by seedwell-check on "
                                            "1970-01-02: "));

    std::vector<std::string> kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '"') {
            kept.push_back(line);
        }
    }
    // The random lines hold far more information in the same time than the
    // counter, and more than 80% of all of it.
    ASSERT_EQ(kept.size(), 16u) << text;
    for (const std::string& line : kept) {
        SCOPED_TRACE(line);
        EXPECT_THAT(line, ::testing::StartsWith("\"random "));
        std::string estimate = line.substr(line.rfind(' ') + 1);
        // 65 bytes of output carry about 32 bytes: half is about 0.25 a byte.
        EXPECT_LE(std::stod(estimate) * 65, 20.0);
        if (line.rfind("\"random 0\"", 0) == 0 || line.rfind("\"random 1\"", 0) == 0) {
            EXPECT_LT(std::stod(estimate), 0.3);
        } else {
            EXPECT_EQ(estimate, "0.05");
        }
    }
    EXPECT_THAT(text, HasSubstr(", estimate lowered\n\"random 0\" " + random + " 0."));
    EXPECT_THAT(text, HasSubstr("\n# Not kept:\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"constant\" " + constant + ": constant\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"failing\" " + failing + ": fails\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"vmstat\" undef: missing\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"counter\" " + dir +
                                "/counter.sh: less information per millisecond ("));

    // The chosen file is what seedwell needs, and not over-credited.
    harness::ProgramOptions options;
    options.args = {"-f", output()};
    harness::ProgramRun check = harness::run_program(SEEDWELL_CHECK_PATH, options);
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(ChooseCommands, FewerThanSixteenUsableLinesFailWithTheVerdicts) {
    harness::ProgramRun run = choose(candidates(15, 0, false));
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("Only 15 of the 18 candidate entropy commands work on this"));
    EXPECT_THAT(run.err, HasSubstr("\"failing\" " + failing + ": fails"));
    EXPECT_NE(access(output().c_str(), F_OK), 0);
}

}  // namespace
