// SPDX-License-Identifier: ISC
// Descriptors as a caller may hand them over: a standard output that is
// non-blocking and read slowly, a table full of inherited descriptors, and
// a standard descriptor closed. Both outputs arrive whole and the seed is
// saved, as with an ordinary caller, and nothing that the run opens takes
// the place of a closed standard descriptor.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"

namespace {

using harness::TestTree;

constexpr int LAST_INHERITED = 1030;

struct SlowRun {
    bool exited = false;
    int status = -1;
    double cpu_seconds = 0;  // user and system time of the program
    std::string out;
    std::string err;
};

// Runs seedwell with standard output on a pipe and standard error in a
// file. in_child runs in the child just before seedwell is executed, and
// meanwhile, when given, here with the child's id once it is started;
// reader_delay_ms is how long this side leaves the pipe alone, first and
// between its reads of at most 64 KiB.
SlowRun run_seedwell(const harness::ProgramOptions& options, const std::function<void()>& in_child,
                     int reader_delay_ms,
                     const std::function<void(pid_t)>& meanwhile = std::function<void(pid_t)>()) {
    SlowRun run;
    const std::string path = harness::seedwell_path();
    std::vector<std::string> env_strings = harness::program_environment(options);
    std::vector<char*> envp = harness::c_strings(env_strings);
    std::vector<std::string> arg_strings = harness::program_arguments(path, options);
    std::vector<char*> argv = harness::c_strings(arg_strings);
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    FILE* err_file = std::tmpfile();
    if (err_file == nullptr) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return run;
    }

    const pid_t child = fork();
    if (child == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(fileno(err_file), 2);
        in_child();
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out_pipe[0]);
        std::fclose(err_file);
        return run;
    }
    if (meanwhile) {
        meanwhile(child);
    }
    for (;;) {
        usleep(static_cast<useconds_t>(reader_delay_ms) * 1000);
        char buffer[65536];
        const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out_pipe[0]);
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::rewind(err_file);
    char text[4096];
    std::size_t n;
    while ((n = std::fread(text, 1, sizeof text, err_file)) > 0) {
        run.err.append(text, n);
    }
    std::fclose(err_file);
    return run;
}

bool is_lower_hex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(NonBlockingOutput, BothOutputsArriveWholeWithoutSpinningOnAFullPipe) {
    // 2 MiB fill the pipe many times over; the reader takes 64 KiB every
    // 50 ms, so the run waits about 1.6 s (binary) and 3.2 s (hex) on it.
    constexpr std::size_t bytes = 2 * 1024 * 1024;
    struct Case {
        const char* option;
        std::size_t length;
    };
    for (Case c : {Case{"-X", bytes}, Case{"-x", 2 * bytes + 1}}) {
        SCOPED_TRACE(c.option);
        TestTree tree;
        SlowRun r = run_seedwell(
            tree.options({c.option, "-b", std::to_string(bytes)}),
            [] { fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK); }, 50);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.out.size(), c.length);
        if (c.length != bytes) {
            EXPECT_TRUE(is_lower_hex(r.out.substr(0, 2 * bytes)));
            EXPECT_EQ(r.out.back(), '\n');
        }
        // Spinning on the full pipe burns the whole wait in processor time;
        // waiting costs next to nothing. A fault indicator, not a speed goal.
        EXPECT_LT(r.cpu_seconds, 1.0);
    }
}

TEST(InheritedDescriptors, DescriptorsBeyondAnySetSizeChangeNothing) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t needed = LAST_INHERITED + 64;
    if (limit.rlim_max < needed && geteuid() != 0) {
        GTEST_SKIP() << "the descriptor limit stays below " << needed;
    }
    TestTree tree;
    harness::write_file(tree.seed_file(), std::string(1024, 's'));
    chmod((tree.home + "/.zel").c_str(), 0700);
    chmod(tree.seed_file().c_str(), 0600);
    SlowRun r = run_seedwell(
        tree.options({"-X"}),
        [needed] {
            struct rlimit raised;
            getrlimit(RLIMIT_NOFILE, &raised);
            raised.rlim_cur = needed;
            raised.rlim_max = raised.rlim_max < needed ? needed : raised.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
                _exit(126);
            }
            for (int fd = 3; fd <= LAST_INHERITED; ++fd) {
                if (dup2(0, fd) != fd) {
                    _exit(126);
                }
            }
        },
        0);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 48u);
    EXPECT_EQ(r.err.find("PRNG seedfile"), std::string::npos) << r.err;
    const std::string seed = harness::read_file(tree.seed_file());
    EXPECT_EQ(seed.size(), 1024u);
    EXPECT_NE(seed, std::string(1024, 's'));
}

// The descriptors of process pid open on path, from /proc.
std::vector<int> descriptors_on(pid_t pid, const std::string& path) {
    std::vector<int> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        char target[4096];
        const ssize_t length = readlink((dir + std::to_string(fd)).c_str(), target, sizeof target);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) {
            fds.push_back(fd);
        }
    }
    return fds;
}

// Whether holds() comes true within ten seconds, asked every millisecond.
bool comes_true(const std::function<bool()>& holds) {
    for (int i = 0; i < 10000; ++i) {
        if (holds()) {
            return true;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

TEST(ClosedStandardDescriptors, NothingTheRunOpensTakesTheirPlace) {
    // The first file that a run opens is OpenSSL's configuration. Given as
    // a FIFO, it holds the run at its open until this side opens the other
    // end, and then, until this side closes it, at its read: long enough to
    // see which descriptor the configuration came to.
    struct Case {
        const char* name;
        int closed;
        int status;
    };
    const Case cases[] = {
        {"standard input", STDIN_FILENO, 0},
        {"standard output", STDOUT_FILENO, 1},
        {"standard error", STDERR_FILENO, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree tree;
        const std::string configuration = tree.base + "/openssl.cnf";
        ASSERT_EQ(mkfifo(configuration.c_str(), 0600), 0) << std::strerror(errno);
        harness::ProgramOptions options = tree.options({"-X"});
        options.env.emplace_back("OPENSSL_CONF", configuration);
        std::vector<int> landed;
        SlowRun r = run_seedwell(
            options, [closed = c.closed] { close(closed); }, 0,
            [&](pid_t child) {
                // A writer can open the FIFO once the run has begun to open
                // it for reading; until then the open fails with ENXIO.
                int writer = -1;
                if (!comes_true([&] {
                        writer = open(configuration.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                        return writer != -1;
                    })) {
                    ADD_FAILURE() << "the run never opened its configuration";
                    kill(child, SIGKILL);
                    return;
                }
                comes_true([&] {
                    landed = descriptors_on(child, configuration);
                    return !landed.empty();
                });
                // An empty configuration.
                close(writer);
            });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_EQ(landed.size(), 1u) << "the configuration was never seen open";
        EXPECT_GT(landed[0], STDERR_FILENO)
            << "the configuration took the place of the closed descriptor";
        EXPECT_EQ(r.out.size(), c.closed == STDOUT_FILENO ? 0u : 48u);
    }
}

}  // namespace
