// SPDX-License-Identifier: ISC
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One row of the report as the JSON lines give it: the figures by name,
// as printed (null for none).
using Row = std::map<std::string, std::string>;

const char* const ROW_FIELDS[] = {
    "line",     "verdict",       "ended_well",   "failed",        "msec",      "bytes",
    "distinct", "information",   "conservative", "credit",        "suggested", "failures",
    "constant", "over_credited", "unproven",     "within_spread", "problem"};

// Starts the checker with args, its standard output on fd and its standard
// error into dir/stderr, as a shell would start it: SIGPIPE at its default,
// and the stack limit given (0 for the test's own). Returns its pid.
pid_t start_checker(const std::string& dir, const std::vector<std::string>& args, int fd,
                    rlim_t stack = 0) {
    harness::ProgramOptions options;
    options.args = args;
    options.env.push_back({"HOME", dir + "/home"});
    std::vector<std::string> env_strings = harness::program_environment(options);
    std::vector<char*> envp = harness::c_strings(env_strings);
    std::vector<std::string> arg_strings = harness::program_arguments(SEEDWELL_CHECK_PATH, options);
    std::vector<char*> argv = harness::c_strings(arg_strings);
    const std::string err_path = dir + "/stderr";
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(err_fd, 0);
    pid_t checker = fork();
    if (checker == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        if (stack != 0) {
            const struct rlimit limit = {stack, stack};
            setrlimit(RLIMIT_STACK, &limit);
        }
        dup2(fd, 1);
        dup2(err_fd, 2);
        execve(SEEDWELL_CHECK_PATH, argv.data(), envp.data());
        _exit(127);
    }
    close(err_fd);
    return checker;
}

// A whole run of start_checker: how it ended and its standard error.
harness::ProgramRun check_onto(const std::string& dir, const std::vector<std::string>& args, int fd,
                               rlim_t stack = 0) {
    const pid_t checker = start_checker(dir, args, fd, stack);
    harness::ProgramRun run;
    int status = 0;
    EXPECT_EQ(waitpid(checker, &status, 0), checker);
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.err = harness::read_file(dir + "/stderr");
    return run;
}

// Commands written by the test into its own directory, and command files
// naming them.
class SeedwellCheck : public ::testing::Test {
  protected:
    void SetUp() override { dir = harness::make_temp_dir(); }
    void TearDown() override { harness::remove_tree(dir); }

    // A script of the test's own; executable unless told otherwise.
    std::string script(const std::string& name, const std::string& body, bool executable = true) {
        std::string path = dir + "/" + name;
        harness::write_file(path, "#!/bin/sh\n" + body);
        EXPECT_EQ(chmod(path.c_str(), executable ? 0755 : 0644), 0);
        return path;
    }
    std::string constant() { return script("constant.sh", "echo the same text on every run\n"); }
    // 32 fresh random bytes in hexadecimal.
    std::string random() {
        return script("random.sh",
                      "/usr/bin/od -An -N32 -tx1 /dev/urandom | /usr/bin/tr -d ' \\n'\n"
                      "echo\n");
    }
    // A number one higher on every run.
    std::string counter() {
        return script("counter.sh",
                      "n=1000\n"
                      "read n < " +
                          dir +
                          "/count 2>/dev/null\n"
                          "n=$((n + 1))\n"
                          "echo $n > " +
                          dir +
                          "/count\n"
                          "echo $n\n");
    }

    std::string commands(const std::vector<std::string>& lines) {
        std::string path = dir + "/commands";
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        harness::write_file(path, text);
        return path;
    }

    harness::ProgramRun check(std::vector<std::string> args,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
        harness::ProgramOptions options;
        options.args = std::move(args);
        options.env = std::move(env);
        options.env.push_back({"HOME", dir + "/home"});
        return harness::run_program(SEEDWELL_CHECK_PATH, options);
    }

    // The rows of a JSON report (jq reads it), in order.
    std::vector<Row> json_rows(const std::string& report) {
        std::string file = dir + "/report.json";
        harness::write_file(file, report);
        std::string filter = "select(.kind == \"line\") | [";
        for (const char* field : ROW_FIELDS) {
            filter +=
                std::string(field == ROW_FIELDS[0] ? "" : ", ") + "(." + field + " | tostring)";
        }
        filter += "] | join(\"\\t\")";
        std::istringstream lines(harness::command_output("jq -r '" + filter + "' " + file));
        std::vector<Row> rows;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Row row;
            for (const char* field : ROW_FIELDS) {
                std::getline(fields, row[field], '\t');
            }
            rows.push_back(row);
        }
        return rows;
    }

    std::string summary_field(const std::string& report, const std::string& field) {
        std::string file = dir + "/report.json";
        harness::write_file(file, report);
        std::string value = harness::command_output("jq -r 'select(.kind == \"summary\") | ." +
                                                    field + "' " + file);
        return value.substr(0, value.find('\n'));
    }

    std::string dir;
};

double number(const std::string& text) { return std::stod(text); }

TEST_F(SeedwellCheck, TheFixturesMeasureWhatTheyPrint) {
    // 64 random bytes, more than a line may credit: the summary counts its
    // upper bound, and that of the 32 random bytes, up to what one line may
    // credit.
    const std::string large = script(
        "large.sh", "/usr/bin/od -An -N64 -tx1 /dev/urandom | /usr/bin/tr -d ' \\n'\necho\n");
    std::string file =
        commands({"\"constant\" " + constant() + " 0.0", "\"random\" " + random() + " 0.0",
                  "\"counter\" " + counter() + " 0.0", "\"large\" " + large + " 0.0"});
    harness::ProgramRun run = check({"-j", "-r", "8", "-f", file});
    ASSERT_TRUE(run.exited) << run.err;
    std::vector<Row> rows = json_rows(run.out);
    ASSERT_EQ(rows.size(), 4u) << run.out;
    EXPECT_EQ(rows[0]["verdict"], "constant");
    EXPECT_EQ(rows[0]["distinct"], "1");
    EXPECT_LE(number(rows[0]["information"]), 1.0);
    EXPECT_EQ(rows[1]["distinct"], "8");
    EXPECT_EQ(rows[1]["bytes"], "65");
    // The compressor learns the hexadecimal alphabet from the first runs.
    EXPECT_GE(number(rows[1]["information"]), 32.0);
    EXPECT_LE(number(rows[1]["information"]), 40.0);
    EXPECT_EQ(rows[2]["distinct"], "8");
    EXPECT_GE(number(rows[2]["information"]), 0.5);
    EXPECT_LE(number(rows[2]["information"]), 4.0);
    EXPECT_GE(number(rows[3]["information"]), 64.0);
    EXPECT_EQ(summary_field(run.out, "usable"), "3");
    EXPECT_NEAR(number(summary_field(run.out, "information")),
                20.0 + number(rows[2]["information"]) + 20.0, 0.015);
}

TEST_F(SeedwellCheck, EachBadLineGetsItsVerdictAndTheStatusIsOne) {
    std::string rand = random();
    std::vector<std::string> lines = {
        "# a comment, then a line for each verdict",
        "\"constant\" " + constant() + " 0.01",
        "\"failing 3\" " + script("failing.sh", "echo trying\nexit 3\n") + " 0.01",
        "\"sleeper\" " + script("sleeper.sh", "exec sleep 5\n") + " 0.01",
        "\"vmstat\" undef 0.01",
        "\"not executable\" " + script("plain.sh", "echo plain\n", false) + " 0.01",
        "\"no such program\" " + dir + "/absent 0.01",
        "\"counter\" " + counter() + " 1.0",
        "\"random\" " + rand + " 0.1",
        "\"random, fairly\" " + rand + " 0.0005",
        "bad line",
    };
    harness::ProgramRun run = check({"-f", commands(lines), "-t", "1000"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bad entropy command, " + dir + "/commands line 11\r\n");

    // The table: a header, a row per line of a command (the undefined one
    // included), a blank line and the summary.
    std::istringstream table(run.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(table, line) && !line.empty();) {
        rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 11u) << run.out;
    EXPECT_THAT(rows[0], ::testing::StartsWith(" line  ok fail"));
    struct Expected {
        int line;
        const char* verdict;
        std::string tail;
    };
    const Expected expected[] = {
        {2, "constant", "\"constant\" " + dir + "/constant.sh"},
        {3, "fails", "\"failing 3\" " + dir + "/failing.sh: 5 exit status 3"},
        {4, "fails", "\"sleeper\" " + dir + "/sleeper.sh: 5 timed out"},
        {5, "missing", "\"vmstat\" undef"},
        {6, "missing", "\"not executable\" " + dir + "/plain.sh"},
        {7, "missing", "\"no such program\" " + dir + "/absent"},
        {8, "over-credited", "\"counter\" " + dir + "/counter.sh"},
        {9, "unproven", "\"random\" " + rand},
        // 32 random bytes credited 0.03: what five runs of one changing
        // field support.
        {10, "ok", "\"random, fairly\" " + rand},
        {11, "rejected", "bad entropy command"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(rows[i + 1]);
        std::istringstream fields(rows[i + 1]);
        int line = 0;
        fields >> line;
        EXPECT_EQ(line, expected[i].line);
        // A star marks a credit within the spread of the runs.
        EXPECT_THAT(rows[i + 1],
                    ::testing::ContainsRegex(std::string("  ") + expected[i].verdict + "\\*? "));
        EXPECT_THAT(rows[i + 1], ::testing::EndsWith(expected[i].tail));
    }
    EXPECT_THAT(run.out, HasSubstr("\nruns of each command: 5\n"
                                   "lines that seedwell loads: 8 of 10 (it refuses a file of "
                                   "fewer than 16)\n"
                                   "lines that add information: 3 (a passing check needs 16)\n"
                                   "lines that the loader rejects: 1\n"));
    // The constant line is credited too, above the nothing it adds.
    EXPECT_THAT(run.out, HasSubstr("\nover-credited lines, constant or credited above their upper "
                                   "bound by more than its resolution: 2\n"));
    EXPECT_THAT(run.out, HasSubstr("\nunproven lines, credited above their conservative "
                                   "estimate only: 1\n"));
    // The summary counts the starred rows.
    const auto starred = std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
        return row.find("* ") != std::string::npos;
    });
    if (starred != 0) {
        EXPECT_THAT(run.out, HasSubstr("\n* credit above the upper bound, but within its "
                                       "resolution of a byte (another check may judge it "
                                       "otherwise): " +
                                       std::to_string(starred) + "\n"));
    } else {
        EXPECT_THAT(run.out, Not(HasSubstr("\n* credit")));
    }
}

TEST_F(SeedwellCheck, TheJsonLinesCarryTheTablesFigures) {
    // Commands whose outputs are the same in both checks, so that every
    // figure but the times must be the same in both reports.
    std::string count = dir + "/count";
    std::string file = commands({"\"constant\" " + constant() + " 0.1",
                                 "\"failing\" " + script("failing.sh", "exit 4\n") + " 0.1",
                                 "\"vmstat\" undef 0.01", "\"counter\" " + counter() + " 0.5"});
    harness::ProgramRun table = check({"-f", file, "-r", "3"});
    unlink(count.c_str());
    harness::ProgramRun json = check({"-f", file, "-r", "3", "-j"});
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(json.status, 1);
    // Every line is one JSON value: four rows, the summary and the
    // timing-jitter source.
    harness::write_file(dir + "/all.json", json.out);
    EXPECT_EQ(harness::command_output("jq -r .kind " + dir + "/all.json"),
              "line\nline\nline\nline\nsummary\njitter\n");

    std::vector<Row> rows = json_rows(json.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1]["failures"], "3 exit status 4");
    EXPECT_EQ(rows[2]["verdict"], "missing");
    EXPECT_EQ(rows[2]["information"], "null");
    std::istringstream lines(table.out);
    std::string header;
    std::getline(lines, header);
    for (Row& row : rows) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        Row shown;
        for (const char* field :
             {"line", "ended_well", "failed", "msec", "bytes", "distinct", "information",
              "conservative", "credit", "suggested", "verdict"}) {
            fields >> shown[field];
        }
        if (row["verdict"] == "missing") {
            EXPECT_EQ(shown["ended_well"], "-");
            EXPECT_EQ(shown["verdict"], "missing");
            continue;
        }
        for (const char* field : {"line", "ended_well", "failed", "bytes", "distinct"}) {
            EXPECT_EQ(shown[field], row[field]) << field;
        }
        EXPECT_EQ(shown["verdict"], row["verdict"] + (row["within_spread"] == "true" ? "*" : ""));
        // jq writes the numbers as short as they go.
        for (const char* field : {"information", "conservative", "credit", "suggested"}) {
            EXPECT_EQ(std::stod(shown[field]), std::stod(row[field])) << field;
        }
        EXPECT_THAT(shown["msec"], ::testing::MatchesRegex("[0-9]+\\.[0-9][0-9]"));
    }
    // Every flag that applies, whatever the verdict: the constant line is
    // credited above the nothing it adds.
    EXPECT_EQ(rows[0]["constant"], "true");
    EXPECT_EQ(rows[0]["over_credited"], "true");
    EXPECT_EQ(rows[0]["verdict"], "constant");
    EXPECT_EQ(rows[1]["constant"], "false");
    EXPECT_EQ(rows[1]["over_credited"], "false");
    EXPECT_EQ(rows[2]["constant"], "false");
    EXPECT_EQ(rows[3]["constant"], "false");
    EXPECT_EQ(rows[3]["over_credited"] == "true" || rows[3]["unproven"] == "true", true);
    std::string summary;
    for (std::string line; std::getline(lines, line);) {
        summary += line + "\n";
    }
    EXPECT_THAT(summary,
                HasSubstr("\nruns of each command: " + summary_field(json.out, "runs") +
                          "\nlines that seedwell loads: " + summary_field(json.out, "loaded") +
                          " of " + summary_field(json.out, "lines") +
                          " (it refuses a file of fewer than 16)\n"
                          "lines that add information: " +
                          summary_field(json.out, "usable") + " (a passing check needs 16)\n"));
    EXPECT_EQ(summary_field(json.out, "runs"), "3");
    EXPECT_EQ(summary_field(json.out, "usable"), "1");
    EXPECT_EQ(summary_field(json.out, "status"), "1");
}

TEST_F(SeedwellCheck, SixteenUsableLinesFairlyCreditedAreWhatSeedwellNeeds) {
    std::string rand = random();
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i) {
        lines.push_back("\"random " + std::to_string(i) + "\" " + rand + " 0.1");
    }
    // Credited below the upper bound but above what five runs can prove:
    // unproven, which fails the check only when asked.
    harness::ProgramRun run = check({"-j", "-f", commands(lines)});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(summary_field(run.out, "usable"), "16");
    EXPECT_EQ(summary_field(run.out, "over_credited"), "0");
    EXPECT_EQ(summary_field(run.out, "unproven"), "16");

    lines.pop_back();
    run = check({"-f", commands(lines)});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out,
                HasSubstr("\nlines that add information: 15 (a passing check needs 16)\n"));
}

TEST_F(SeedwellCheck, UnprovenFailsTheCheckWhenAskedForALineOrTheLinesTogether) {
    // Sixteen lines whose outputs all differ, and a coin: at 20 runs each
    // of the others supports about 0.31 bytes, the coin far less, and all
    // together no more than one of them.
    const std::string rand = random();
    const std::string coin = script("coin.sh",
                                    "n=$(/usr/bin/od -An -N1 -tu1 /dev/urandom)\n"
                                    "[ $((n % 2)) = 0 ] && echo heads || echo tails\n");
    struct Case {
        const char* name;
        double each;  // credit of each random line
        double coin;  // credit of the coin, or no coin below 0
        int unproven;
        const char* jointly_unproven;
    };
    const Case cases[] = {
        {"supported", 0.0, -1.0, 0, "false"},
        {"one line unproven", 0.0, 0.1, 1, "false"},
        {"each line supported, not all together", 0.03, -1.0, 0, "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        char estimate[32];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(estimate, sizeof estimate, "%.9f", c.each / 65);
            lines.push_back("\"random " + std::to_string(i) + "\" " + rand + " " + estimate);
        }
        if (c.coin >= 0.0) {
            std::snprintf(estimate, sizeof estimate, "%.9f", c.coin / 6);
            lines.push_back("\"coin\" " + coin + " " + estimate);
        }
        const std::string file = commands(lines);
        harness::ProgramRun run = check({"-j", "-r", "20", "-f", file});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(summary_field(run.out, "over_credited"), "0");
        EXPECT_EQ(summary_field(run.out, "unproven"), std::to_string(c.unproven));
        EXPECT_EQ(summary_field(run.out, "jointly_unproven"), c.jointly_unproven);
        run = check({"-u", "-r", "20", "-f", file});
        EXPECT_EQ(run.status, c.unproven == 0 && std::string(c.jointly_unproven) == "false" ? 0 : 1)
            << run.out;
        EXPECT_EQ(run.out.find("unproven as a whole") != std::string::npos,
                  std::string(c.jointly_unproven) == "true")
            << run.out;
    }
}

TEST_F(SeedwellCheck, TheSuggestionsAddUpToNoMoreThanTheLinesShowTogether) {
    // Lines that each show as much as 20 runs can: their suggestions share
    // what all of them show together, which is no more than one shows.
    const std::string rand = random();
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
        lines.push_back("\"random " + std::to_string(i) + "\" " + rand + " 0.5");
    }
    lines.push_back("\"counter\" " + counter() + " 0.5");
    harness::ProgramRun run = check({"-j", "-r", "20", "-f", commands(lines), "-w", dir + "/copy"});
    std::vector<Row> rows = json_rows(run.out);
    ASSERT_EQ(rows.size(), 5u) << run.out;
    const double together = number(summary_field(run.out, "conservative"));
    const double apart = number(summary_field(run.out, "conservative_sum"));
    EXPECT_GT(together, 0.0);
    EXPECT_LT(together, apart);
    double suggested = 0.0;
    std::istringstream copy(harness::read_file(dir + "/copy"));
    for (const Row& row : rows) {
        std::string line;
        ASSERT_TRUE(std::getline(copy, line));
        SCOPED_TRACE(line);
        const double estimate = number(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(estimate, number(row.at("suggested")));
        const double credit = estimate * number(row.at("bytes"));
        EXPECT_LE(credit, number(row.at("conservative")) + 0.00005);
        suggested += credit;
    }
    EXPECT_GT(suggested, together * 0.9);
    EXPECT_LE(suggested, together + 0.00005);
}

TEST_F(SeedwellCheck, ItReadsSeedwellsFileThroughThePathMapAndNoSeedFile) {
    std::string root = dir + "/root";
    harness::write_file(root + "/etc/zel/zel_prng_cmds", "\"constant\" " + constant() + " 0.5\n");
    ASSERT_EQ(mkdir((dir + "/home").c_str(), 0700), 0);
    harness::ProgramRun run = check({"-r", "2"}, {{"UNIXROOT", root}});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, HasSubstr("constant        \"constant\" " + dir + "/constant.sh\n"));
    EXPECT_EQ(harness::command_output("ls -A " + dir + "/home"), "");

    ASSERT_EQ(unlink((root + "/etc/zel/zel_prng_cmds").c_str()), 0);
    run = check({}, {{"UNIXROOT", root}});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err,
              "couldn't read entropy commands file /etc/zel/zel_prng_cmds: No such file or "
              "directory\r\n");
}

TEST_F(SeedwellCheck, AReportThatCannotBeWrittenIsAFailure) {
    // A closed standard output must not become the null device that the
    // runner opens, where the report would vanish with status 0.
    std::string file = commands({"\"constant\" " + constant() + " 0.1"});
    harness::ProgramOptions options;
    options.args = {"-c", "exec \"$0\" \"$@\" >&-", SEEDWELL_CHECK_PATH, "-r", "2", "-f", file};
    options.env.push_back({"HOME", dir + "/home"});
    harness::ProgramRun closed = harness::run_program("/bin/sh", options);
    EXPECT_EQ(closed.status, 1);
    EXPECT_THAT(closed.err,
                ::testing::MatchesRegex("Couldn't write the report: Bad file descriptor "
                                        "\\(0 of [0-9]+ bytes written\\), exit status 1\r\n"));

    options = {};
    options.args = {"-r", "2", "-f", file};
    options.env.push_back({"HOME", dir + "/home"});
    options.stdout_kind = harness::StdoutKind::File;
    options.stdout_path = "/dev/full";
    harness::ProgramRun full = harness::run_program(SEEDWELL_CHECK_PATH, options);
    EXPECT_EQ(full.status, 1);
    EXPECT_THAT(full.err, ::testing::MatchesRegex("Couldn't write the report: No space left on "
                                                  "device \\(0 of [0-9]+ bytes written\\), exit "
                                                  "status 1\r\n"));
}

TEST_F(SeedwellCheck, ANonBlockingOutputGetsTheWholeReport) {
    // A reader that is slower than the checker: the pipe fills, and the
    // report must wait for room instead of giving up at the first EAGAIN.
    std::vector<std::string> lines;
    const std::string program = constant();
    for (int i = 0; i < 40; ++i) {
        lines.push_back("\"constant " + std::to_string(i) + "\" " + program + " 0.1");
    }
    const std::string file = commands(lines);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    const pid_t checker = start_checker(dir, {"-j", "-r", "2", "-f", file}, fds[1]);
    ASSERT_GT(checker, 0);
    close(fds[1]);
    // Until the pipe is full, and a moment more for a checker that would
    // give up on it.
    int held = 0;
    for (int i = 0; i < 20000 && held < 4096; ++i) {
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
        ASSERT_EQ(ioctl(fds[0], FIONREAD, &held), 0);
    }
    struct timespec moment = {0, 200000000};
    nanosleep(&moment, nullptr);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(checker, &status, 0), checker);
    EXPECT_EQ(harness::read_file(dir + "/stderr"), "");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 42);
    EXPECT_NE(report.find("\"status\":1}\n{\"kind\":\"jitter\","), std::string::npos)
        << report.size() << " bytes arrived";
}

TEST_F(SeedwellCheck, AReaderThatHasGoneIsAFailureWithAMessage) {
    std::string file = commands({"\"constant\" " + constant() + " 0.1"});
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    harness::ProgramRun run = check_onto(dir, {"-r", "2", "-f", file}, fds[1]);
    close(fds[1]);
    EXPECT_EQ(run.signal, 0) << sigabbrev_np(run.signal);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, ::testing::MatchesRegex("Couldn't write the report: Broken pipe \\(0 of "
                                                 "[0-9]+ bytes written\\), exit status 1\r\n"));
}

TEST_F(SeedwellCheck, ItRunsOnA64KiBStack) {
    // Fixtures of every shape that the measures take apart: a long page,
    // many fields, random words, and a copy to write.
    std::string page = script("page.sh",
                              "i=0\nwhile [ $i -lt 300 ]; do echo \"row $i $$\"; "
                              "i=$((i + 1)); done\n");
    std::string file = commands({"\"page\" " + page + " 0.001", "\"random\" " + random() + " 0.1",
                                 "\"counter\" " + counter() + " 0.1", "bad line"});
    const std::string out_path = dir + "/out";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", "6", "-f", file},
          std::vector<std::string>{"-j", "-r", "6", "-f", file, "-w", dir + "/copy"}}) {
        SCOPED_TRACE(args[0]);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        harness::ProgramRun run = check_onto(dir, args, out, 64 * 1024);
        close(out);
        EXPECT_EQ(run.signal, 0) << sigabbrev_np(run.signal);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_THAT(harness::read_file(out_path), HasSubstr("\"random\""));
    }
    EXPECT_THAT(harness::read_file(dir + "/copy"), HasSubstr("\"random\" "));
}

TEST_F(SeedwellCheck, TheCopyHasTheSuggestedEstimatesAndKeepsEverythingElse) {
    const std::string rand = random();
    const std::string text =
        "# Heading comment\n"
        "\n"
        "\"random\"   " +
        rand +
        "   0.5\n"
        "  # indented comment\n"
        "\"constant\" " +
        constant() +
        " 0.01\n"
        "\"vmstat\" undef 0.01\n"
        "bad line\n"
        "\"absent\" " +
        dir + "/absent 0.3\n";
    harness::write_file(dir + "/commands", text);
    harness::ProgramRun run =
        check({"-j", "-r", "12", "-f", dir + "/commands", "-w", dir + "/copy"});
    EXPECT_EQ(run.status, 1);
    std::vector<Row> rows = json_rows(run.out);
    ASSERT_EQ(rows.size(), 5u) << run.out;
    EXPECT_EQ(rows[3]["verdict"], "rejected");
    EXPECT_EQ(rows[3]["problem"], "bad entropy command");
    EXPECT_EQ(rows[3]["line"], "7");
    const std::string suggested = rows[0]["suggested"];
    EXPECT_GT(std::stod(suggested), 0.0);
    EXPECT_LT(std::stod(suggested), 0.5);
    EXPECT_EQ(rows[1]["suggested"], "0");
    EXPECT_EQ(rows[2]["suggested"], "null");

    // Only the estimates of the lines that ran change, and no blank moves.
    std::string expected = text;
    expected.replace(expected.find("   0.5\n"), 7, "   " + suggested + "\n");
    expected.replace(expected.find(" 0.01\n"), 6, " 0\n");
    EXPECT_EQ(harness::read_file(dir + "/copy"), expected);

    // A copy that cannot be written fails the check, and says why.
    run = check({"-r", "2", "-f", dir + "/commands", "-w", dir + "/no/such/dir/copy"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("Couldn't write " + dir +
                                   "/no/such/dir/copy: No such file or directory\r\n"));
}

// Whether the process is running: neither gone nor a zombie, after the
// moment that a process killed with SIGKILL may need to die.
bool still_running(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        std::string stat = harness::read_file("/proc/" + std::to_string(pid) + "/stat");
        std::size_t state = stat.rfind(')');
        if (state == std::string::npos || state + 2 >= stat.size() || stat[state + 2] == 'Z') {
            return false;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

TEST_F(SeedwellCheck, AnEndingSignalTakesTheRunningCommandAlong) {
    // The command runs in a process group of its own, which the terminal's
    // interrupt does not reach; the checker must end it before it goes.
    const std::string pid_file = dir + "/pid";
    std::string file =
        commands({"\"sleeper\" " +
                  script("sleeper.sh", "trap '' INT\necho $$ > " + pid_file + "\nexec sleep 30\n") +
                  " 0.1"});
    // SIGQUIT ends the checker with a core dump, which no test should leave.
    const struct rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(signal_number));
        unlink(pid_file.c_str());
        harness::ProgramOptions options;
        options.args = {"-r", "100", "-f", file};
        options.env.push_back({"HOME", dir + "/home"});
        pid_t checker = harness::start_program(SEEDWELL_CHECK_PATH, options);
        ASSERT_GT(checker, 0);
        std::string pid_text;
        for (int i = 0; i < 5000 && pid_text.find('\n') == std::string::npos; ++i) {
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
            pid_text = harness::read_file(pid_file);
        }
        ASSERT_NE(pid_text, "");
        const pid_t sleeper = static_cast<pid_t>(std::stol(pid_text));
        ASSERT_EQ(kill(checker, signal_number), 0);
        int status = 0;
        ASSERT_EQ(waitpid(checker, &status, 0), checker);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << "wait status " << status;
        EXPECT_FALSE(still_running(sleeper)) << "the command was left running";
        kill(sleeper, SIGKILL);
    }
}

TEST_F(SeedwellCheck, ItShowsItsProgressOnATerminalOnly) {
    const std::string file =
        commands({"\"constant\" " + constant() + " 0.0", "\"counter\" " + counter() + " 0.0"});
    // Standard error on a terminal: every run of every command, then
    // every line's figures, each over the last, and the line cleared.
    int terminal = -1;
    int side = -1;
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    harness::ProgramOptions options;
    options.args = {"-r", "3", "-f", file};
    options.env.push_back({"HOME", dir + "/home"});
    std::vector<std::string> env_strings = harness::program_environment(options);
    std::vector<char*> envp = harness::c_strings(env_strings);
    std::vector<std::string> arg_strings = harness::program_arguments(SEEDWELL_CHECK_PATH, options);
    std::vector<char*> argv = harness::c_strings(arg_strings);
    const pid_t checker = fork();
    if (checker == 0) {
        dup2(out, 1);
        dup2(side, 2);
        execve(SEEDWELL_CHECK_PATH, argv.data(), envp.data());
        _exit(127);
    }
    close(side);
    close(out);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(checker, &status, 0), checker);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string expected;
    for (int run = 1; run <= 3; ++run) {
        expected += "\rrun " + std::to_string(run) + " of 3, command 1 of 2: constant\033[K";
        expected += "\rrun " + std::to_string(run) + " of 3, command 2 of 2: counter\033[K";
    }
    expected +=
        "\r\033[K\rfigures of 3 runs, command 1 of 2: constant\033[K"
        "\rfigures of 3 runs, command 2 of 2: counter\033[K\r\033[K";
    EXPECT_EQ(shown, expected);

    // Elsewhere, nothing but what went wrong.
    harness::ProgramRun run = check({"-r", "3", "-f", file});
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr("\"counter\""));
}

TEST_F(SeedwellCheck, UsageErrorsEndWithStatusTwo) {
    const std::string usage_start =
        "Usage: seedwell-check [-j] [-u] [-f file] [-r runs] [-t ms] [-w copy]\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-r", "1"}, "Invalid number of runs: 1\r\n"},
        {{"-r", "10001"}, "Invalid number of runs: 10001\r\n"},
        {{"-r", "5x"}, "Invalid number of runs: 5x\r\n"},
        {{"-t", "-1"}, "Invalid time in milliseconds: -1\r\n"},
        {{"-t", "fast"}, "Invalid time in milliseconds: fast\r\n"},
        {{"-q"}, "seedwell-check: illegal option -- q\n"},
        {{"-f"}, "seedwell-check: option requires an argument -- f\n"},
        {{"extra"}, "Unexpected argument: extra\r\n"},
        // A draw through OpenSSL's configuration checks no file.
        {{"-o", "-j"}, "-o draws through OpenSSL's configuration and takes no other option\r\n"},
        {{"-r", "7", "-o"},
         "-o draws through OpenSSL's configuration and takes no other option\r\n"},
        {{"-o", "-s", "10"}, "-s records samples and takes no other option\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        harness::ProgramRun run = check(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, ::testing::StartsWith(c.message + usage_start));
    }
    for (const char* option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        harness::ProgramRun help = check({option});
        EXPECT_EQ(help.status, 0);
        EXPECT_THAT(help.out, ::testing::StartsWith(usage_start));
        EXPECT_EQ(help.err, "");
    }
    harness::ProgramRun version = check({"-r", "3", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, ::testing::MatchesRegex("seedwell-check [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    EXPECT_EQ(version.err, "");
}

}  // namespace
