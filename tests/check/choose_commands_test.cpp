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

TEST_F(ChooseCommands, KeepsEveryLineThatAddsInformationCreditedAtMostItsConservativeEstimate) {
    harness::ProgramRun run = choose(candidates(16, 2, true));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string text = harness::read_file(output());
    EXPECT_THAT(text, ::testing::StartsWith("# Candidates of the test.\n# Second header line.\n#\n"
                                            "# Chosen on this host by seedwell-check on "
                                            "1970-01-02, from 20 runs of\n"));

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
        const double estimate = std::stod(line.substr(line.rfind(' ') + 1));
        EXPECT_LE(estimate * bytes, conservative + 1e-9);
        total += estimate * bytes;
        // The random lines, generous and fair alike, were credited above
        // what 20 runs can prove, and are lowered. The counter's credit is
        // supported (its first run's complaint about the missing count
        // file is information a run adds), and is not raised.
        if (line.rfind("\"counter\"", 0) == 0) {
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), "0.01");
        } else {
            EXPECT_LT(estimate, 0.05);
        }
    }
    // Every line that adds information, in file order.
    ASSERT_EQ(kept.size(), 17u) << text;
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_THAT(kept[i], ::testing::StartsWith("\"random " + std::to_string(i) + "\" "));
    }
    EXPECT_THAT(kept[16], ::testing::StartsWith("\"counter\" "));
    EXPECT_THAT(text, HasSubstr(", estimate lowered\n\"random 0\" " + random + " 0."));
    EXPECT_THAT(text, HasSubstr("\n# Not kept:\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"constant\" " + constant + ": constant\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"failing\" " + failing + ": fails\n"));
    EXPECT_THAT(text, HasSubstr("\n#   \"vmstat\" undef: missing\n"));

    // The build says the total credit and that it falls short of 32 bytes.
    std::smatch said;
    ASSERT_TRUE(std::regex_search(run.out, said,
                                  std::regex("Kept 17 of 20 entropy commands; the staged file's "
                                             "total credit is ([0-9]+\\.[0-9][0-9]) bytes, short "
                                             "of the 32 bytes")))
        << run.out;
    EXPECT_NEAR(std::stod(said[1]), total, 0.01 * 17);

    // The chosen file is what seedwell needs, and not over-credited.
    harness::ProgramOptions options;
    options.args = {"-f", output()};
    harness::ProgramRun check = harness::run_program(SEEDWELL_CHECK_PATH, options);
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(ChooseCommands, AQuietHostFillsTheFileWithLinesCreditedNothing) {
    // Fifteen lines support a credit; the constant one, which runs, makes
    // the sixteen that seedwell loads and is credited nothing.
    harness::ProgramRun run = choose(candidates(15, 0, false));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Kept 15 (and 1 more credited nothing) of 18 entropy commands"));
    const std::string text = harness::read_file(output());
    EXPECT_THAT(text, HasSubstr("credited nothing: their runs support no\n"));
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
