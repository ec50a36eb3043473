// SPDX-License-Identifier: ISC
#include "entropy/command_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "child.h"
#include "entropy/system_calls.h"
#include "entropy/system_stir.h"
#include "program.h"
#include "support/log.h"

namespace {

using entropy::EntropyCommand;
using entropy::run_entropy_command;
using entropy::seed_from_programs;
using entropy::system_calls;

// One call that reached the generator.
struct Stir {
    std::string bytes;
    double credit;
};

std::vector<Stir> stirs;
std::vector<pid_t> children;
// The number of stirs made by the time each child was started.
std::vector<std::size_t> stirs_at_start;

void recording_rand_add(const void* buffer, int length, double credit) {
    stirs.push_back(
        {std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(length)), credit});
    RAND_add(buffer, length, credit);
}

const entropy::SystemCalls real_calls = system_calls;

int recording_start(const char* path, char* const argv[], int input_fd, int output_fd,
                    const int* close_fds, int close_count, pid_t* pid) {
    int started =
        real_calls.start_child(path, argv, input_fd, output_fd, close_fds, close_count, pid);
    if (started == 0) {
        children.push_back(*pid);
    }
    stirs_at_start.push_back(stirs.size());
    return started;
}

std::string sha1_of(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha1(), nullptr), 1);
    return std::string(reinterpret_cast<const char*>(md), length);
}

double now_msec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A command for the table: what the messages call it, the program file and
// its estimate. The table's records point into these strings.
struct Command {
    std::string name;
    std::string path;
    double estimate;
};

// The records of commands, ended by the all-zero marker, as the command
// file leaves them: badness 0, penalty 1, the name as the only argument.
std::vector<EntropyCommand> make_table(std::vector<Command>& commands) {
    std::vector<EntropyCommand> table(commands.size() + 1);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EntropyCommand& record = table[i];
        record.estimate = commands[i].estimate;
        record.penalty = 1;
        record.path = commands[i].path.data();
        record.args[0] = commands[i].name.data();
        record.command_string = commands[i].name.data();
    }
    return table;
}

class CommandRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = harness::make_temp_dir();
        system_calls.start_child = recording_start;
        system_calls.rand_add = recording_rand_add;
        stirs.clear();
        children.clear();
        stirs_at_start.clear();
        // As seedwell runs: a closed pipe must not kill it.
        saved_sigpipe = std::signal(SIGPIPE, SIG_IGN);
        support::log_init(nullptr, support::DEBUG3, support::USER, 1);
    }

    void TearDown() override {
        // A test that failed part-way must not leave the table it set.
        entropy::entropy_commands = nullptr;
        support::log_init(nullptr, support::INFO, support::USER, 1);
        std::signal(SIGPIPE, saved_sigpipe);
        entropy::restore_system_calls();
        harness::remove_tree(dir);
    }

    // A shell script in the test's directory that runs body.
    std::string script(const std::string& name, const std::string& body) {
        std::string path = dir + "/" + name;
        harness::write_file(path, "#!/bin/sh\n" + body + "\n");
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    // Runs fn with standard error going to a file; returns the lines written
    // there, each without its CR LF.
    template <typename Fn>
    std::vector<std::string> capture_log(Fn fn) {
        std::string path = dir + "/stderr";
        int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        dup2(fd, 2);
        close(fd);
        fn();
        dup2(saved, 2);
        close(saved);

        std::string text = harness::read_file(path);
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                ADD_FAILURE() << "log text without CR LF: " << text.substr(start);
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    std::string dir;
    void (*saved_sigpipe)(int);
};

// A command run that appends every piece of the output to *seen.
entropy::CommandRun collecting_run(std::string* seen) {
    entropy::CommandRun run = {};
    run.output = [](void* context, const unsigned char* data, std::size_t length) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
    };
    run.context = seen;
    return run;
}

// The lines without the elapsed-time trace, whose value varies.
std::vector<std::string> without_elapsed(const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        if (line.rfind("debug3: Time elapsed: ", 0) != 0) {
            result.push_back(line);
        }
    }
    return result;
}

int elapsed_in(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.rfind("debug3: Time elapsed: ", 0) == 0) {
            return std::atoi(line.c_str() + std::strlen("debug3: Time elapsed: "));
        }
    }
    ADD_FAILURE() << "no elapsed-time trace";
    return -1;
}

// What one command handed to the generator, read back from the bytes of
// all the stirs in order: the child's process id, after each wait the time
// it left and after each read its result, the wait status, then from
// seed_from_programs the digest and the two clocks. The credit is the sum
// over the stirs.
struct CommandInputs {
    std::int32_t child = -1;
    std::vector<entropy::TimeOfDay> waits;
    std::vector<std::int32_t> reads;
    std::optional<std::int32_t> status;
    std::string digest;
    double credit = 0.0;
};

template <typename T>
T value_at(const std::string& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// with_status: false when the child could not be reaped, and so its status
// was not stirred.
CommandInputs stirred_inputs(bool with_status = true) {
    CommandInputs inputs;
    std::string bytes;
    for (const Stir& stir : stirs) {
        bytes += stir.bytes;
        inputs.credit += stir.credit;
    }
    const std::size_t tail = (with_status ? 4 : 0) + 20 + 8 + 4;
    if (bytes.size() < 4 + tail) {
        ADD_FAILURE() << "too few bytes stirred: " << bytes.size();
        return inputs;
    }
    inputs.child = value_at<std::int32_t>(bytes, 0);
    std::size_t end = bytes.size() - tail;
    // Each turn of the reading is a wait and then a read; the last turn may
    // end after its wait.
    std::size_t offset = 4;
    for (; offset + 12 <= end; offset += 12) {
        inputs.waits.push_back(value_at<entropy::TimeOfDay>(bytes, offset));
        inputs.reads.push_back(value_at<std::int32_t>(bytes, offset + 8));
    }
    if (end - offset == 8) {
        inputs.waits.push_back(value_at<entropy::TimeOfDay>(bytes, offset));
    } else {
        EXPECT_EQ(offset, end) << "the turns of the reading do not add up";
    }
    if (with_status) {
        inputs.status = value_at<std::int32_t>(bytes, end);
        end += 4;
    }
    inputs.digest = bytes.substr(end, 20);
    return inputs;
}

TEST_F(CommandRunnerTest, EachKindOfCommandIsJudgedAndCredited) {
    const std::string grandchild_pid_file = dir + "/grandchild.pid";
    const std::string exec_failure =
        "debug1: (child) Couldn't exec 'missing': No such file or directory\r\n";
    struct Case {
        std::string name;
        std::string body;  // the script, or empty for a program that does not exist
        double estimate;
        std::vector<std::string> debug2;  // the judgement, if any
        int badness;
        int penalty;
        std::optional<std::string> output;  // what the digest covers, when known
        int status;                         // the child's wait status
        bool stopped_by_time_check;
    };
    const std::string zeros_1000(1000, '\0');
    const std::string zeros_5000(5000, '\0');
    const std::string zeros_100(100, '\0');
    const std::string zeros_100000(100000, '\0');
    const Case cases[] = {
        {"hello", "printf 'hello world\\n'", 0.5, {}, 0, 1, "hello world\n", 0, false},
        {"silent", "exit 0", 1.0, {}, 0, 1, "", 0, false},
        {"capped-1000", "head -c 1000 /dev/zero", 0.02, {}, 0, 1, zeros_1000, 0, false},
        {"capped-5000", "head -c 5000 /dev/zero", 0.1, {}, 0, 1, zeros_5000, 0, false},
        {"five", "head -c 100 /dev/zero", 0.05, {}, 0, 1, zeros_100, 0, false},
        {"negative", "head -c 100 /dev/zero", -0.05, {}, 0, 1, zeros_100, 0, false},
        {"many-reads", "head -c 100000 /dev/zero", 0.0001, {}, 0, 1, zeros_100000, 0, false},
        {"sleeper",
         "exec sleep 5",
         1.0,
         {"debug2: Command 'sleeper' timed out"},
         2,
         2,
         "",
         SIGINT,
         false},
        {"chatty",
         "exec yes",
         0.0,
         {"debug2: Command 'chatty' timed out"},
         2,
         2,
         std::nullopt,
         SIGPIPE,
         true},
        {"missing",
         "",
         1.0,
         {"debug2: Command 'missing' exit status was 255"},
         128,
         128,
         exec_failure,
         255 << 8,
         false},
        {"failing",
         "echo failed; exit 3",
         1.0,
         {"debug2: Command 'failing' exit status was 3"},
         128,
         128,
         "failed\n",
         3 << 8,
         false},
        {"killed",
         "kill -9 $$",
         1.0,
         {"debug2: Command 'killed' returned on uncaught signal 9 !"},
         128,
         128,
         "",
         SIGKILL,
         false},
        // The child must not inherit seedwell's ignored SIGPIPE.
        {"piped",
         "kill -PIPE $$; echo survived",
         1.0,
         {"debug2: Command 'piped' returned on uncaught signal 13 !"},
         128,
         128,
         "",
         SIGPIPE,
         false},
        {"deaf",
         "trap '' INT; exec sleep 5",
         1.0,
         {"debug2: Command 'deaf' timed out"},
         2,
         2,
         "",
         SIGKILL,
         false},
        {"closed",
         "exec >&- 2>&-; exec sleep 5",
         1.0,
         {"debug2: Command 'closed' timed out"},
         2,
         2,
         "",
         SIGKILL,
         false},
        {"forking",
         "sleep 5 & echo $! > " + grandchild_pid_file,
         1.0,
         {"debug2: Command 'forking' timed out"},
         2,
         2,
         "",
         0,
         false},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Command> commands = {
            {c.name, c.body.empty() ? dir + "/no-such-program" : script(c.name, c.body),
             c.estimate}};
        std::vector<EntropyCommand> table = make_table(commands);
        entropy::entropy_commands = table.data();
        stirs.clear();
        children.clear();

        double estimate = 0.0;
        double start = now_msec();
        std::vector<std::string> lines = capture_log([&] { estimate = seed_from_programs(); });
        double took = now_msec() - start;

        // A failed command is credited nothing; any other with what it wrote,
        // never below nothing and at most a digest's 20 bytes.
        double bytes = c.output && c.badness != 128 ? static_cast<double>(c.output->size()) : 0.0;
        double credit = std::clamp(bytes * c.estimate, 0.0, 20.0);
        char got[200];
        std::snprintf(got, sizeof got, "debug3: Got %0.2f bytes of entropy from '%s'", credit,
                      c.name.c_str());
        std::vector<std::string> expected = {"debug3: Reading output from '" + c.name + "'"};
        expected.insert(expected.end(), c.debug2.begin(), c.debug2.end());
        expected.push_back(got);
        EXPECT_EQ(without_elapsed(lines), expected);
        int elapsed = elapsed_in(lines);
        CommandInputs inputs = stirred_inputs();
        int status = inputs.status.value_or(-1);
        if (c.stopped_by_time_check) {
            // A busy machine can leave the pipe empty for the last
            // millisecond or two, and then the last wait runs out instead.
            EXPECT_GE(elapsed, entropy::command_time_limit_msec - 10);
            EXPECT_THAT(status, testing::AnyOf(c.status, SIGINT));
        } else {
            EXPECT_LT(elapsed, entropy::command_time_limit_msec);
            EXPECT_EQ(status, c.status);
        }

        EXPECT_EQ(table[0].badness, c.badness);
        EXPECT_EQ(table[0].penalty, c.penalty);
        // The command's inputs, its digest and the two clocks with 0.05
        // each, in one call unless the reading took many turns.
        EXPECT_DOUBLE_EQ(inputs.credit, credit + 0.05 + 0.05);
        if (c.output) {
            EXPECT_EQ(inputs.digest, sha1_of(*c.output));
            int read_total = 0;
            for (std::int32_t count : inputs.reads) {
                read_total += count > 0 ? count : 0;
            }
            EXPECT_EQ(read_total, static_cast<int>(c.output->size()));
        }
        if (c.output && c.output->size() < 8192) {
            EXPECT_EQ(stirs.size(), 1u);
        }
        // A wait that found the pipe ready within its first microsecond
        // leaves all of it.
        for (const entropy::TimeOfDay& left : inputs.waits) {
            EXPECT_EQ(left.seconds, 0);
            EXPECT_GE(left.microseconds, 0);
            EXPECT_LE(left.microseconds, entropy::command_time_limit_msec * 1000);
        }
        EXPECT_EQ(inputs.child, children.empty() ? 0 : children[0]);
        EXPECT_NEAR(estimate, credit + 0.1, 1e-9);

        // However the child behaves, it is gone and the run went on well
        // before its five seconds of sleep.
        EXPECT_LT(took, 2000.0);
        // A program that cannot be executed leaves no child to wait for.
        ASSERT_EQ(children.size(), c.body.empty() ? 0u : 1u);
        for (pid_t child : children) {
            errno = 0;
            int alive = kill(child, 0);
            int kill_errno = errno;
            EXPECT_EQ(alive, -1);
            EXPECT_EQ(kill_errno, ESRCH);
        }
    }

    std::string grandchild = harness::read_file(grandchild_pid_file);
    ASSERT_FALSE(grandchild.empty());
    kill(std::atoi(grandchild.c_str()), SIGKILL);
}

TEST_F(CommandRunnerTest, EachCommandsInputsReachTheGeneratorBeforeTheNextStarts) {
    std::vector<Command> commands = {{"first", script("first", "printf first"), 1.0},
                                     {"second", script("second", "printf second"), 1.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    entropy::entropy_commands = table.data();
    double estimate = 0.0;
    capture_log([&] { estimate = seed_from_programs(); });

    EXPECT_EQ(stirs_at_start, (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(stirs.size(), 2u);
    EXPECT_DOUBLE_EQ(stirs[0].credit, 5.0 + 0.05 + 0.05);
    EXPECT_DOUBLE_EQ(stirs[1].credit, 6.0 + 0.05 + 0.05);
    // Each call carries its own command's digest, wherever in the call, and
    // not the other's.
    EXPECT_NE(stirs[0].bytes.find(sha1_of("first")), std::string::npos);
    EXPECT_EQ(stirs[0].bytes.find(sha1_of("second")), std::string::npos);
    EXPECT_NE(stirs[1].bytes.find(sha1_of("second")), std::string::npos);
    EXPECT_EQ(stirs[1].bytes.find(sha1_of("first")), std::string::npos);
    EXPECT_NEAR(estimate, 11.0 + 0.2, 1e-9);
}

TEST_F(CommandRunnerTest, AbortedCommandSitsOutTwiceThenRunsAgain) {
    std::vector<Command> commands = {{"sleeper", script("sleeper", "exec sleep 5"), 1.0},
                                     {"hello", script("hello", "printf hello"), 1.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    entropy::entropy_commands = table.data();

    const std::vector<std::string> runs_both = {
        "debug3: Reading output from 'sleeper'",
        "debug2: Command 'sleeper' timed out",
        "debug3: Got 0.00 bytes of entropy from 'sleeper'",
        "debug3: Reading output from 'hello'",
        "debug3: Got 5.00 bytes of entropy from 'hello'",
    };
    struct Call {
        std::vector<std::string> lines;
        int badness;
        int penalty;
    };
    const Call calls[] = {
        {runs_both, 2, 2},
        {{"debug2: Command 'sleeper' disabled (badness 2)", "debug3: Reading output from 'hello'",
          "debug3: Got 5.00 bytes of entropy from 'hello'"},
         1,
         2},
        {{"debug2: Command 'sleeper' disabled (badness 1)", "debug3: Reading output from 'hello'",
          "debug3: Got 5.00 bytes of entropy from 'hello'"},
         0,
         2},
        {runs_both, 4, 4},
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i + 1);
        double estimate = 0.0;
        std::vector<std::string> lines = capture_log([&] { estimate = seed_from_programs(); });
        EXPECT_EQ(without_elapsed(lines), calls[i].lines);
        EXPECT_EQ(table[0].badness, calls[i].badness);
        EXPECT_EQ(table[0].penalty, calls[i].penalty);
        EXPECT_EQ(table[1].badness, 0);
        EXPECT_EQ(table[1].penalty, 1);
        double runs = calls[i].lines.size() == runs_both.size() ? 2 : 1;
        EXPECT_NEAR(estimate, 5.0 + 0.1 * runs, 1e-9);
    }
}

// The time of day a minute behind the host's from the second reading on, as
// after a clock set back while a command runs.
int clock_set_back(struct timeval* tv, void* zone) {
    static int readings = 0;
    int result = ::gettimeofday(tv, static_cast<struct timezone*>(zone));
    if (++readings > 1) {
        tv->tv_sec -= 60;
    }
    return result;
}

TEST_F(CommandRunnerTest, AClockSetBackDoesNotStretchTheReading) {
    // An endless writer is stopped by the time check alone; with the time
    // of day behind the start it would be read until the minute had passed.
    std::vector<Command> commands = {{"chatty", script("chatty", "exec yes"), 0.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    system_calls.gettimeofday = clock_set_back;
    EXPECT_EXIT(
        {
            alarm(20);
            unsigned char digest[20];
            entropy::CommandRun run = {};
            capture_log([&] { (void)run_entropy_command(&table[0], digest, &run); });
            std::_Exit(run.end == entropy::RUN_TIMED_OUT && run.wall_msec < 1000.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CommandRunnerTest, NullDeviceIsOpenedOnceAndNothingLeaks) {
    std::vector<Command> commands = {{"hello", script("hello", "printf hello"), 1.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    unsigned char digest[20];

    capture_log([&] { EXPECT_EQ(run_entropy_command(&table[0], digest, nullptr), 5.0); });
    int null_fd = entropy::dev_null_fd;
    ASSERT_GE(null_fd, 0);
    struct stat opened;
    struct stat device;
    ASSERT_EQ(fstat(null_fd, &opened), 0);
    ASSERT_EQ(stat("/dev/null", &device), 0);
    EXPECT_EQ(opened.st_rdev, device.st_rdev);

    int descriptors = support_test::open_descriptor_count();
    for (int i = 0; i < 3; ++i) {
        capture_log([&] { EXPECT_EQ(run_entropy_command(&table[0], digest, nullptr), 5.0); });
    }
    EXPECT_EQ(entropy::dev_null_fd, null_fd);
    EXPECT_EQ(support_test::open_descriptor_count(), descriptors);
}

TEST_F(CommandRunnerTest, ChildHoldsNoOtherDescriptorOfTheRunner) {
    // The first run opens the null device, so that its number is known.
    std::vector<Command> warm = {{"hello", script("hello", "printf hello"), 1.0}};
    std::vector<EntropyCommand> warm_table = make_table(warm);
    unsigned char digest[20];
    capture_log([&] { EXPECT_EQ(run_entropy_command(&warm_table[0], digest, nullptr), 5.0); });
    ASSERT_GT(entropy::dev_null_fd, 2);

    // The child counts its descriptors on the pipe that its output is, and
    // tells whether the runner's null device is open under its own number.
    const std::string body =
        "fds=/proc/$$/fd\n"
        "out=$(readlink $fds/1)\n"
        "n=0\n"
        "for f in $fds/*; do [ \"$(readlink $f)\" = \"$out\" ] && n=$((n + 1)); done\n"
        "echo pipe $n\n"
        "[ -e $fds/" +
        std::to_string(entropy::dev_null_fd) +
        " ] && echo null open\n"
        "[ \"$(readlink $fds/0)\" = /dev/null ] && echo input null\n"
        "exit 0";
    std::vector<Command> commands = {{"descriptors", script("descriptors", body), 1.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    std::string seen;
    entropy::CommandRun run = collecting_run(&seen);
    capture_log([&] { run_entropy_command(&table[0], digest, &run); });

    EXPECT_EQ(run.end, entropy::RUN_ENDED_WELL);
    EXPECT_EQ(seen, "pipe 2\ninput null\n");
}

TEST_F(CommandRunnerTest, ChildGetsItsStandardDescriptorsWhenTheParentLacksThem) {
    // With standard input and output closed, the null device and the pipe's
    // read end take descriptors 0 and 1.
    if (entropy::dev_null_fd != -1) {
        close(entropy::dev_null_fd);
        entropy::dev_null_fd = -1;
    }
    std::vector<Command> commands = {{"cat", script("cat", "cat && echo done"), 1.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    unsigned char digest[20];
    int saved_in = fcntl(0, F_DUPFD_CLOEXEC, 3);
    int saved_out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    close(0);
    close(1);
    double bytes = -1.0;
    capture_log([&] { bytes = run_entropy_command(&table[0], digest, nullptr); });
    int null_fd = entropy::dev_null_fd;
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    close(null_fd);
    entropy::dev_null_fd = -1;

    EXPECT_EQ(null_fd, 0);
    EXPECT_EQ(bytes, 5.0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest), 20), sha1_of("done\n"));
    EXPECT_EQ(table[0].badness, 0);
}

TEST_F(CommandRunnerTest, FailedForkIsFatal) {
    std::vector<Command> commands = {{"hello", script("hello", "printf hello"), 1.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    unsigned char digest[20];
    EXPECT_EXIT(
        {
            entropy::fail_system_call(entropy::CALL_START_CHILD, 1, EAGAIN);
            run_entropy_command(&table[0], digest, nullptr);
        },
        testing::ExitedWithCode(255),
        "Reading output from 'hello'\r\nCouldn't fork: Resource temporarily unavailable\r\n$");
}

TEST_F(CommandRunnerTest, FailedWaitLeavesTheBackOffAndCreditsNothing) {
    std::vector<Command> commands = {{"hello", script("hello", "printf hello"), 1.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    table[0].penalty = 4;
    entropy::entropy_commands = table.data();
    entropy::fail_system_call(entropy::CALL_WAITPID, 1, ECHILD);

    std::vector<std::string> lines = capture_log([] { seed_from_programs(); });
    EXPECT_EQ(
        without_elapsed(lines),
        (std::vector<std::string>{"debug3: Reading output from 'hello'",
                                  "Couldn't wait for child 'hello' completion: No child processes",
                                  "debug3: Got 0.00 bytes of entropy from 'hello'"}));
    EXPECT_EQ(table[0].badness, 0);
    EXPECT_EQ(table[0].penalty, 4);
    // The digest still reaches the generator, without credit.
    CommandInputs inputs = stirred_inputs(false);
    EXPECT_EQ(inputs.digest, sha1_of("hello"));
    EXPECT_DOUBLE_EQ(inputs.credit, 0.05 + 0.05);

    ASSERT_EQ(children.size(), 1u);
    int status;
    EXPECT_EQ(waitpid(children[0], &status, 0), children[0]);
}

TEST_F(CommandRunnerTest, APipeBeyondAnyDescriptorSetIsReadAsAnyOther) {
    // Fill every descriptor below 1100, so the pipe lands above the 256 of
    // the host's descriptor sets and the 1024 of the C library's.
    constexpr int FILLED = 1100;
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < FILLED + 16) {
        GTEST_SKIP() << "the descriptor limit is below " << FILLED + 16;
    }
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> fillers;
    for (int fd = 0; fd < FILLED; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            ASSERT_EQ(fcntl(2, F_DUPFD_CLOEXEC, fd), fd);
            fillers.push_back(fd);
        }
    }
    std::vector<Command> commands = {{"hello", script("hello", "printf hello"), 1.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    unsigned char digest[20];
    double bytes = -1.0;
    std::vector<std::string> lines =
        capture_log([&] { bytes = run_entropy_command(&table[0], digest, nullptr); });
    for (int fd : fillers) {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &limit);

    EXPECT_EQ(bytes, 5.0);
    EXPECT_EQ(without_elapsed(lines),
              (std::vector<std::string>{"debug3: Reading output from 'hello'"}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest), 20), sha1_of("hello"));
    EXPECT_EQ(table[0].badness, 0);
    EXPECT_EQ(table[0].penalty, 1);
}

TEST_F(CommandRunnerTest, ChildrenStartWithAnEmptyMaskAndEverySignalAtItsDefault) {
    // As a caller that blocks the interrupt and ignores other signals
    // leaves seedwell.
    sigset_t blocked;
    sigset_t saved_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &saved_mask), 0);
    void (*saved_quit)(int) = std::signal(SIGQUIT, SIG_IGN);
    void (*saved_usr1)(int) = std::signal(SIGUSR1, SIG_IGN);

    std::string grep = "/bin/grep";
    std::string name = "grep";
    std::string pattern = "^Sig(Blk|Ign):";
    std::string status_file = "/proc/self/status";
    EntropyCommand table[2] = {};
    table[0].estimate = 1.0;
    table[0].penalty = 1;
    table[0].path = grep.data();
    table[0].command_string = name.data();
    char dash_e[] = "-E";
    table[0].args[0] = name.data();
    table[0].args[1] = dash_e;
    table[0].args[2] = pattern.data();
    table[0].args[3] = status_file.data();
    std::string seen;
    entropy::CommandRun run = {};
    run.output = [](void* context, const unsigned char* data, std::size_t length) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
    };
    run.context = &seen;
    unsigned char digest[20];
    capture_log([&] { (void)run_entropy_command(&table[0], digest, &run); });

    std::signal(SIGUSR1, saved_usr1);
    std::signal(SIGQUIT, saved_quit);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);

    EXPECT_EQ(run.end, entropy::RUN_ENDED_WELL);
    unsigned long long blocked_mask = ~0ull;
    unsigned long long ignored_mask = ~0ull;
    ASSERT_EQ(
        std::sscanf(seen.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx\n", &blocked_mask, &ignored_mask),
        2)
        << seen;
    EXPECT_EQ(blocked_mask, 0u);
    // The C library's posix_spawn leaves its own two internal signals, 32
    // and 33, ignored in the child; no program can set those, and the C
    // library installs their handlers when it needs them.
    constexpr unsigned long long C_LIBRARY_INTERNAL = 3ull << 31;
    EXPECT_EQ(ignored_mask & ~C_LIBRARY_INTERNAL, 0u) << seen;
}

TEST_F(CommandRunnerTest, ACommandRunTellsTheOutputAndHowTheRunEnded) {
    struct Case {
        std::string name;
        std::string body;  // empty for a program that does not exist
        entropy::RunEnd end;
        int detail;
        std::optional<std::string> output;  // when known
    };
    const Case cases[] = {
        {"hello", "printf 'hello '; printf world >&2", entropy::RUN_ENDED_WELL, 0, "hello world"},
        {"failing", "echo failed; exit 3", entropy::RUN_EXIT_STATUS, 3, "failed\n"},
        {"missing", "", entropy::RUN_EXIT_STATUS, 255,
         "debug1: (child) Couldn't exec 'missing': No such file or directory\r\n"},
        {"killed", "kill -9 $$", entropy::RUN_SIGNAL, SIGKILL, ""},
        {"sleeper", "echo waiting; exec sleep 5", entropy::RUN_TIMED_OUT, 0, "waiting\n"},
        {"deaf", "trap '' INT; exec sleep 5", entropy::RUN_TIMED_OUT, 0, ""},
        {"chatty", "exec yes", entropy::RUN_TIMED_OUT, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Command> commands = {
            {c.name, c.body.empty() ? dir + "/no-such-program" : script(c.name, c.body), 1.0}};
        std::vector<EntropyCommand> table = make_table(commands);
        std::string seen;
        entropy::CommandRun run = collecting_run(&seen);
        run.detail = -1;
        unsigned char digest[20];
        double bytes = -1.0;
        double start = now_msec();
        capture_log([&] { bytes = run_entropy_command(&table[0], digest, &run); });
        double took = now_msec() - start;

        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.detail, c.detail);
        EXPECT_EQ(run.bytes, static_cast<int>(seen.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest), 20), sha1_of(seen));
        if (c.output) {
            EXPECT_EQ(seen, *c.output);
        }
        EXPECT_EQ(bytes, c.end == entropy::RUN_ENDED_WELL || c.end == entropy::RUN_TIMED_OUT
                             ? static_cast<double>(seen.size())
                             : 0.0);
        EXPECT_GT(run.wall_msec, 0.0);
        EXPECT_LE(run.wall_msec, took);
    }
}

TEST_F(CommandRunnerTest, AFailedWaitIsTold) {
    std::vector<Command> commands = {{"hello", script("hello", "printf hello"), 1.0}};
    std::vector<EntropyCommand> table = make_table(commands);
    entropy::fail_system_call(entropy::CALL_WAITPID, 1, ECHILD);
    entropy::CommandRun run = {};
    unsigned char digest[20];
    capture_log([&] { run_entropy_command(&table[0], digest, &run); });
    EXPECT_EQ(run.end, entropy::RUN_WAIT_FAILED);
    EXPECT_EQ(run.bytes, 5);

    ASSERT_EQ(children.size(), 1u);
    int status;
    EXPECT_EQ(waitpid(children[0], &status, 0), children[0]);
}

}  // namespace
