// SPDX-License-Identifier: ISC
// The provider as programs meet it: an OpenSSL configuration selects its
// seed source for every program; on a host with a system entropy source the
// programs are seeded from that, and on the simulated host without one
// their draws succeed or fail by what the helper program does. Fake helpers
// (shell scripts, and a compiled one that reports how it was started) stand
// for seedwell where a test needs a helper that misbehaves or reports what
// it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "program.h"
#include "provider_configuration.h"
#include "users.h"

namespace {

using provider_tests::cheap_commands;
using provider_tests::provider_configuration;

using Clock = std::chrono::steady_clock;

// A test tree with OpenSSL configurations: one that selects the provider
// with the given helper program and settings, and one without it.
struct ProviderTree {
    harness::TestTree tree{cheap_commands()};

    std::string path(const std::string& name) const { return tree.base + "/" + name; }

    // A copy of reporting_helper in the tree, where it leaves its reports.
    std::string reporting_helper() const {
        std::string file = path("helper");
        harness::write_file(file, harness::read_file(REPORTING_HELPER));
        chmod(file.c_str(), 0755);
        return file;
    }

    // A helper that gives the bytes asked and leaves a line in "marks" for
    // each run, so that a test sees from outside whether one ran.
    std::string marking_helper() const {
        return helper("helper",
                      "echo ran >> \"$(dirname \"$0\")/marks\"\n"
                      "head -c \"$3\" /dev/zero");
    }

    // A helper script in the tree; body runs under /bin/sh with the
    // provider's arguments ("-X -b n": the count is $3).
    std::string helper(const std::string& name, const std::string& body) const {
        std::string file = path(name);
        harness::write_file(file, "#!/bin/sh\n" + body + "\n");
        chmod(file.c_str(), 0755);
        return file;
    }

    // Writes the configuration selecting the provider; extra lines go into
    // its section.
    void configure(const std::string& program, const std::string& extra = "") const {
        harness::write_file(path("openssl.cnf"), provider_configuration(program, extra));
        harness::write_file(path("plain.cnf"),
                            "openssl_conf = openssl_init\n"
                            "[openssl_init]\n"
                            "providers = providers\n"
                            "[providers]\n"
                            "default = default_provider\n"
                            "[default_provider]\n"
                            "activate = 1\n");
    }

    // Options for a host program on this tree: its HOME and UNIXROOT, the
    // configuration given, and the test environment marked as made, so
    // that the program keeps them.
    harness::ProgramOptions options(std::vector<std::string> args,
                                    const std::string& conf = "openssl.cnf") const {
        harness::ProgramOptions options = tree.options(std::move(args));
        options.env.emplace_back("OPENSSL_CONF", path(conf));
        options.env.emplace_back("SEEDWELL_TEST_ENVIRONMENT", tree.base);
        options.timeout_seconds = 60;
        return options;
    }
};

// Runs program on the entropy-less host; a host that cannot be simulated
// skips the test.
#define RUN_ENTROPY_LESS(run, program, options)                                  \
    const harness::ProgramRun run = harness::run_entropy_less(program, options); \
    ASSERT_TRUE(run.exited) << run.err;                                          \
    if (run.status == harness::ENTROPY_LESS_SKIP) {                              \
        GTEST_SKIP() << run.err;                                                 \
    }

// What the probe's served mode printed after the bytes it drew: its report
// of the provider.
std::string report_after_draw(const std::string& out) {
    return out.size() >= 65 && out[64] == '\n' ? out.substr(65) : out;
}

// The three ids of the session file of reporting_helper, as it was started:
// its process, its process group and its session.
std::vector<long> session_ids(const std::string& report) {
    long pid = 0;
    long group = 0;
    long session = 0;
    if (std::sscanf(report.c_str(), "%ld %ld %ld", &pid, &group, &session) != 3) {
        return {};
    }
    return {pid, group, session};
}

struct HostCase {
    const char* name;
    std::vector<std::string> flags;
};

class ProviderHost : public ::testing::TestWithParam<HostCase> {};

// Whatever the host program does with its signals and descriptors, the
// helper starts clean, the host gets its seed, and nothing of the host's
// changes or is left behind.
TEST_P(ProviderHost, GetsItsSeedAndIsLeftAsItWas) {
    ProviderTree t;
    t.configure(t.reporting_helper());
    // The host reads a file of its own on its standard input.
    std::string host = "exec " PROVIDER_PROBE;
    for (const std::string& flag : GetParam().flags) {
        host += " " + flag;
    }
    host += " rand 32 < '" + t.path("openssl.cnf") + "'";
    RUN_ENTROPY_LESS(run, "/bin/sh", t.options({"-c", host}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), 65u) << run.out;
    // The helper's errors go nowhere near the host's.
    EXPECT_EQ(run.err, "");

    // The generator asked for its 256 bits and 48 bytes of entropy and nonce.
    EXPECT_EQ(harness::read_file(t.path("args")), "-X -b 48\n");
    // Every signal is unblocked and at its default; the C library keeps two
    // real-time signals of its own (32 and 33), which a program cannot use.
    unsigned long long blocked = 0;
    unsigned long long ignored = 0;
    ASSERT_EQ(std::sscanf(harness::read_file(t.path("signals")).c_str(),
                          "SigBlk: %llx SigIgn: %llx", &blocked, &ignored),
              2);
    constexpr unsigned long long LIBRARY_SIGNALS = 3ull << 31;
    EXPECT_EQ(blocked & ~LIBRARY_SIGNALS, 0u);
    EXPECT_EQ(ignored & ~LIBRARY_SIGNALS, 0u);
    // No descriptor of the host or of the provider reached the helper
    // (the 3 is the helper's own, on the directory it lists), nor the
    // host's standard input.
    EXPECT_EQ(harness::read_file(t.path("fds")), "0\n1\n2\n3\n");
    EXPECT_EQ(harness::read_file(t.path("stdin")), "/dev/null\n");
    // It works from the root directory, in a session of its own that has
    // no terminal of the host's, and leads its own process group.
    EXPECT_EQ(harness::read_file(t.path("cwd")), "/\n");
    const std::vector<long> ids = session_ids(harness::read_file(t.path("session")));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ProviderHost,
    ::testing::Values(HostCase{"Plain", {}}, HostCase{"IgnoringSigchld", {"--ignore-sigchld"}},
                      HostCase{"BlockingSignals", {"--block-signals"}},
                      HostCase{"IgnoringAndBlocking", {"--ignore-sigchld", "--block-signals"}},
                      HostCase{"HoldingADescriptorAbove1024", {"--high-fd"}}),
    [](const ::testing::TestParamInfo<HostCase>& case_info) {
        return std::string(case_info.param.name);
    });

constexpr uid_t NOBODY = 65534;

std::string sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) {
        sorted += line;
    }
    return sorted;
}

// A host program in secure-execution mode, set-user-ID root and started by
// user 65534 with an environment of that user's choosing, hands the helper
// none of it: each of these would choose seedwell's command file, home or
// driver, its commands' programs or their locale.
TEST(ProviderSecureHost, HandsTheHelperNothingOfItsCallersEnvironment) {
    if (geteuid() != 0 || !harness::user_exists(NOBODY)) {
        GTEST_SKIP() << "needs root, to start a set-user-ID root program as user 65534";
    }
    ProviderTree t;
    ASSERT_EQ(chmod(t.tree.base.c_str(), 0755), 0);
    struct statvfs fs;
    if (!harness::open_to_other_users(t.tree.base + "/") ||
        statvfs(t.tree.base.c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID) != 0) {
        GTEST_SKIP() << "the test tree is out of user 65534's reach or mounted nosuid";
    }
    const std::string host = t.path("host");
    harness::write_file(host, harness::read_file(PROVIDER_PROBE));
    ASSERT_EQ(chown(host.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(host.c_str(), 04755), 0);
    t.configure(t.reporting_helper());
    harness::ProgramOptions options = t.options(
        {std::to_string(NOBODY), host, "--config", t.path("openssl.cnf"), "served", "32"});
    const std::string caller = t.path("caller");
    for (const char* name : {"UNIXROOT", "ETC", "HOME", "TMP", "TEMP", "USER", "COMSPEC"}) {
        options.env.emplace_back(name, caller);
    }
    options.env.emplace_back("OS2EMU_KELMDD", "absent");
    options.env.emplace_back("PATH", caller + ":/usr/bin:/bin");
    options.env.emplace_back("LC_ALL", "C.UTF-8");
    options.env.emplace_back("TZ", "UTC+12");
    // Her mark cannot switch the seed source off in the program.
    options.env.emplace_back("SEEDWELL_PROVIDER_HELPER", "1");
    RUN_ENTROPY_LESS(run, AS_CALLER, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(report_after_draw(run.out), "status 1 system-seeds 0 seedwell-seeds 1\n");
    EXPECT_EQ(sorted_lines(harness::read_file(t.path("env"))),
              "PATH=/usr/bin:/bin:/usr/sbin:/sbin\nSEEDWELL_PROVIDER_HELPER=1\n");
}

// Each way a helper can fail gives OpenSSL a failure that says why, soon,
// with the helper and all it started gone.
struct FailureCase {
    const char* name;
    const char* body;
    const char* reason;  // in OpenSSL's report; null where the draw succeeds
    // The same where the host ignores SIGCHLD, so that the system reaps the
    // helper and its status is lost: then whole output is trusted, as seedwell
    // writes none when it fails; null where the draw therefore succeeds.
    const char* reason_when_reaped_by_the_system;
};

class ProviderFailingHelper : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProviderFailingHelper, FailsTheDrawSoonAndLeavesNothing) {
    ProviderTree t;
    std::string pids = t.path("pids");
    t.configure(t.helper("helper",
                         std::string("echo $$ >> \"$(dirname \"$0\")/pids\"\n") + GetParam().body),
                "timeout = 2\n");
    for (bool ignoring : {false, true}) {
        std::vector<std::string> args = {"rand", "32"};
        if (ignoring) {
            args.insert(args.begin(), "--ignore-sigchld");
        }
        const char* reason =
            ignoring ? GetParam().reason_when_reaped_by_the_system : GetParam().reason;
        Clock::time_point start = Clock::now();
        RUN_ENTROPY_LESS(run, PROVIDER_PROBE, t.options(args));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (reason == nullptr) {
            EXPECT_EQ(run.status, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 1) << ignoring << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(reason), std::string::npos) << ignoring << run.err;
        // The bound is 2 s, and 1 s more of grace after SIGTERM at most.
        EXPECT_LT(seconds, 6.0);
    }
    // Every process the helpers started has ended (a zombie that its new
    // parent has yet to reap counts as ended).
    std::string left = harness::command_output(
        "for pid in $(cat '" + pids +
        "'); do "
        "state=$(sed 's/.*) //' /proc/$pid/stat 2>/dev/null | cut -c1); "
        "[ -n \"$state\" ] && [ \"$state\" != Z ] && echo $pid; done; true");
    EXPECT_EQ(left, "");
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, ProviderFailingHelper,
    ::testing::Values(
        // The helper's last words reach the report.
        FailureCase{"Exits255", "echo 'PRNG seed extraction failed' >&2; exit 255",
                    "status 255: PRNG seed extraction failed",
                    "gave 0 of 48 bytes: PRNG seed extraction failed"},
        FailureCase{"WritesHalf", "head -c $(($3 / 2)) /dev/zero", "gave 24 of 48 bytes",
                    "gave 24 of 48 bytes"},
        FailureCase{"WritesAllButOne", "head -c $(($3 - 1)) /dev/zero", "gave 47 of 48 bytes",
                    "gave 47 of 48 bytes"},
        FailureCase{"WritesAllButFails", "head -c \"$3\" /dev/zero; exit 1", "status 1", nullptr},
        FailureCase{"WritesMore", "head -c $(($3 + 1)) /dev/zero", "more bytes than asked",
                    "more bytes than asked"},
        FailureCase{"IsKilled", "kill -KILL $$", "signal 9", "gave 0 of 48 bytes"},
        // The helper and the command it runs both sleep past the bound.
        FailureCase{"SleepsPastTheBound",
                    "sleep 30 & echo $! >> \"$(dirname \"$0\")/pids\"; head -c 1 /dev/zero; wait",
                    "gave 1 of 48 bytes in 2000 ms", "gave 1 of 48 bytes in 2000 ms"},
        FailureCase{"ClosesItsOutputAndSleeps", "head -c \"$3\" /dev/zero; exec >&-; sleep 30",
                    "took too long", "took too long"},
        // A helper that succeeds but leaves a process in its group: the
        // draw gets its seed, and the process is ended all the same.
        FailureCase{"LeavesAProcessBehind",
                    "sleep 30 >/dev/null 2>&1 & echo $! >> \"$(dirname \"$0\")/pids\"\n"
                    "head -c \"$3\" /dev/zero",
                    nullptr, nullptr}),
    [](const ::testing::TestParamInfo<FailureCase>& case_info) {
        return std::string(case_info.param.name);
    });

TEST(ProviderHelper, ThatCannotBeStartedFailsTheDraw) {
    ProviderTree t;
    t.configure(t.path("no-such-program"));
    RUN_ENTROPY_LESS(run, PROVIDER_PROBE, t.options({"rand", "32"}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("seedwell could not be started"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

// Without a timeout setting, a helper has 10 seconds.
TEST(ProviderHelper, HasTenSecondsByDefault) {
    ProviderTree t;
    t.configure(t.helper("helper", "exec sleep 60"));
    Clock::time_point start = Clock::now();
    RUN_ENTROPY_LESS(run, PROVIDER_PROBE, t.options({"rand", "32"}));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("in 10000 ms"), std::string::npos) << run.err;
    EXPECT_GE(seconds, 10.0);
    EXPECT_LT(seconds, 14.0);
}

// Timeouts are whole seconds from 1 to 3600, and the program is an absolute
// path. A setting refused runs no helper: every seed asked fails with the
// reason, and the provider reports itself inactive. The host program runs
// from the directory that holds the helper, so that a relative program
// taken from there would be seen to run.
TEST(ProviderSettings, ThatAreRefusedRunNoHelperAndSayWhy) {
    struct Setting {
        std::string program;  // empty: the helper by its absolute path
        std::string lines;
        std::string refusal;  // empty: taken
    };
    const std::string not_seconds = ": not a number of seconds (1 to 3600)";
    const std::vector<Setting> settings = {
        {"", "timeout = 1\n", ""},
        {"", "timeout = 3600\n", ""},
        {"", "timeout = 0010\n", ""},
        {"", "timeout = 0\n", "timeout = 0" + not_seconds},
        {"", "timeout = 3601\n", "timeout = 3601" + not_seconds},
        {"", "timeout = 2s\n", "timeout = 2s" + not_seconds},
        {"", "timeout = -5\n", "timeout = -5" + not_seconds},
        {"", "timeout = 99999\n", "timeout = 99999" + not_seconds},
        // 2^32 + 1000: 1000 seconds to a sum that wraps at 32 bits.
        {"", "timeout = 4294968296\n", "timeout = 4294968296" + not_seconds},
        {"", "timeout =\n", "timeout = " + not_seconds},
        {"helper", "", "program = helper: not an absolute path"},
        {"./helper", "", "program = ./helper: not an absolute path"},
        {"/" + std::string(5000, 'a'), "",
         "program = /" + std::string(199, 'a') + ": longer than a path may be"},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.program + setting.lines);
        ProviderTree t;
        const std::string helper = t.marking_helper();
        t.configure(setting.program.empty() ? helper : setting.program, setting.lines);
        RUN_ENTROPY_LESS(
            run, "/bin/sh",
            t.options({"-c", "cd '" + t.tree.base + "' && exec " PROVIDER_PROBE " served 32"}));
        if (setting.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(report_after_draw(run.out), "status 1 system-seeds 0 seedwell-seeds 1\n");
            EXPECT_EQ(harness::read_file(t.path("marks")), "ran\n");
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "status 0 system-seeds 0 seedwell-seeds 0\n");
        EXPECT_NE(run.err.find("bad setting in the provider's configuration section"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(setting.refusal), std::string::npos) << run.err;
        EXPECT_EQ(harness::read_file(t.path("marks")), "");
    }
}

// Where the host program has OpenSSL's own system source, the provider
// takes its seed from there and starts no helper, whatever its settings;
// only where it has none does seedwell run. The provider counts which
// served.
TEST(ProviderSystemSource, ServesAHostThatHasOneAndTheHelperServesTheRest) {
    struct Host {
        const char* name;
        bool entropy_less;
        std::string lines;
        std::string report;  // what the provider says after one draw
        std::string marks;   // what the helpers left
    };
    const Host hosts[] = {
        {"ordinary", false, "", "status 1 system-seeds 1 seedwell-seeds 0\n", ""},
        {"ordinary, settings refused", false, "timeout = 0\n",
         "status 0 system-seeds 1 seedwell-seeds 0\n", ""},
        {"entropy-less", true, "", "status 1 system-seeds 0 seedwell-seeds 1\n", "ran\n"},
    };
    for (const Host& host : hosts) {
        SCOPED_TRACE(host.name);
        ProviderTree t;
        t.configure(t.marking_helper(), host.lines);
        const harness::ProgramOptions options = t.options({"served", "32"});
        const harness::ProgramRun run = host.entropy_less
                                            ? harness::run_entropy_less(PROVIDER_PROBE, options)
                                            : harness::run_program(PROVIDER_PROBE, options);
        ASSERT_TRUE(run.exited) << run.err;
        if (run.status == harness::ENTROPY_LESS_SKIP) {
            GTEST_SKIP() << run.err;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.size(), 65 + host.report.size()) << run.out;
        EXPECT_EQ(report_after_draw(run.out), host.report);
        EXPECT_EQ(harness::read_file(t.path("marks")), host.marks);
    }

    // Library contexts of the program's own, other than OpenSSL's default
    // one, reach their own system source, also where the default one has
    // none: its configuration loads only OpenSSL's null provider.
    ProviderTree t;
    t.configure(t.marking_helper());
    harness::write_file(t.path("null.cnf"),
                        "openssl_conf = openssl_init\n"
                        "[openssl_init]\n"
                        "providers = providers\n"
                        "[providers]\n"
                        "null = null_provider\n"
                        "[null_provider]\n"
                        "activate = 1\n");
    const harness::ProgramRun run = harness::run_program(
        PROVIDER_PROBE, t.options({"--config", t.path("null.cnf"), "threads", "8"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), 8u * 65u) << run.out;
    EXPECT_EQ(harness::read_file(t.path("marks")), "");
}

// On a host that has a system source, the seed source asked directly hands
// on that source's own bytes, to the last of each piece of 4096 that it
// serves, and never the helper's zeros.
TEST(ProviderSystemSource, GivesItsBytesWhole) {
    constexpr std::size_t PIECE = 4096;
    constexpr std::size_t PIECES = 8;
    ProviderTree t;
    t.configure(t.marking_helper());
    const harness::ProgramRun run = harness::run_program(
        PROVIDER_PROBE, t.options({"source", std::to_string(PIECE * PIECES), "256"}));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string strength = "strength 256\n";
    ASSERT_EQ(run.out.size(), strength.size() + 2 * PIECE * PIECES + 1) << run.out;
    EXPECT_EQ(run.out.substr(0, strength.size()), strength);
    // All eight pieces' last bytes are zero by chance once in 2^64.
    std::string last_bytes;
    for (std::size_t piece = 1; piece <= PIECES; ++piece) {
        last_bytes += run.out.substr(strength.size() + 2 * PIECE * piece - 2, 2);
    }
    EXPECT_NE(last_bytes, std::string(2 * PIECES, '0'));
    EXPECT_EQ(harness::read_file(t.path("marks")), "");
}

// When the bound passes, the helper's group gets SIGTERM, and SIGKILL one
// second later if it is still there.
TEST(ProviderHelper, IsKilledOneSecondAfterItIgnoresSigterm) {
    for (bool deaf : {false, true}) {
        ProviderTree t;
        t.configure(t.helper("helper", deaf ? "trap '' TERM\nexec sleep 30" : "exec sleep 30"),
                    "timeout = 1\n");
        Clock::time_point start = Clock::now();
        RUN_ENTROPY_LESS(run, PROVIDER_PROBE, t.options({"rand", "32"}));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("took too long"), std::string::npos) << run.err;
        EXPECT_GE(seconds, deaf ? 2.0 : 1.0) << deaf;
        EXPECT_LT(seconds, deaf ? 3.5 : 1.8) << deaf;
    }
}

// The seed source asked directly, as EVP_RAND offers it to any program: it
// reports seedwell's strength, refuses more, and serves a long request in
// pieces of at most 4096 bytes, one run each.
TEST(ProviderSource, ServesSeedwellsStrengthInPieces) {
    ProviderTree t;
    t.configure(t.helper("helper",
                         "echo \"$*\" >> \"$(dirname \"$0\")/args\"\n"
                         "head -c \"$3\" /dev/zero"));
    RUN_ENTROPY_LESS(run, PROVIDER_PROBE, t.options({"source", "5000", "256"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "strength 256\n" + std::string(10000, '0') + "\n");
    EXPECT_EQ(harness::read_file(t.path("args")), "-X -b 4096\n-X -b 904\n");

    RUN_ENTROPY_LESS(strong, PROVIDER_PROBE, t.options({"source", "32", "257"}));
    EXPECT_EQ(strong.status, 1) << strong.err;
    EXPECT_EQ(strong.out, "strength 256\n");
    EXPECT_NE(strong.err.find("strength asked beyond seedwell's"), std::string::npos) << strong.err;
    EXPECT_EQ(harness::read_file(t.path("args")), "-X -b 4096\n-X -b 904\n");
}

// The helper runs under the same configuration, which selects the provider
// for it too; in the helper's process the module offers nothing, so an
// OpenSSL program as the helper cannot seed itself by starting itself.
TEST(ProviderNoLoop, AHelperUnderTheSameConfigurationIsNotSeededByTheProvider) {
    ProviderTree t;
    t.configure(t.helper("helper",
                         "echo started >> \"$(dirname \"$0\")/starts\"\n"
                         "exec " PROVIDER_PROBE " rand \"$3\""),
                "timeout = 5\n");
    Clock::time_point start = Clock::now();
    RUN_ENTROPY_LESS(run, PROVIDER_PROBE, t.options({"rand", "32"}));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("status 1"), std::string::npos) << run.err;
    EXPECT_EQ(harness::read_file(t.path("starts")), "started\n");
    EXPECT_LT(seconds, 5.0);
}

TEST(ProviderThreads, EachOnAFreshLibraryContextGetsItsSeed) {
    ProviderTree t;
    t.configure(t.helper("helper", "head -c \"$3\" /dev/zero"));
    RUN_ENTROPY_LESS(run, PROVIDER_PROBE, t.options({"threads", "8"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), 8u * 65u) << run.out;
}

// With seedwell as the helper, as installed.
TEST(ProviderSeedwell, SeedsDrawsAndKeysThatFailWithoutIt) {
    ProviderTree t;
    t.configure(harness::seedwell_path());
    for (const std::string conf : {"openssl.cnf", "plain.cnf"}) {
        bool provided = conf == "openssl.cnf";
        RUN_ENTROPY_LESS(first, RAND_PROBE, t.options({"32"}, conf));
        RUN_ENTROPY_LESS(second, RAND_PROBE, t.options({"32"}, conf));
        RUN_ENTROPY_LESS(key, PROVIDER_PROBE, t.options({"keygen"}, conf));
        if (!provided) {
            EXPECT_EQ(first.status, 1) << first.err;
            EXPECT_NE(first.err.find("error retrieving entropy"), std::string::npos) << first.err;
            EXPECT_EQ(key.status, 1) << key.err;
            EXPECT_EQ(key.out, "");
            continue;
        }
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(first.out.size(), 65u);
        EXPECT_NE(first.out, second.out);
        EXPECT_EQ(key.status, 0) << key.err;
        EXPECT_EQ(key.out.size(), 65u);
    }
}

// seedwell-check -o draws through the configuration as any program of the
// host does and says what served it: an administrator's way to see that
// the provider is active, which path a host takes, and why settings were
// refused, which OpenSSL itself never shows at load.
TEST(ProviderCheck, SeedwellCheckSaysWhatServedADrawThroughTheConfiguration) {
    struct Case {
        const char* name;
        bool entropy_less;
        std::string program;  // empty: this build's seedwell
        std::string conf;     // the configuration file of the tree
        int status;
        std::string report;  // after the line that names the configuration
        std::string said;    // among OpenSSL's errors, or "" where it shows none
    };
    const std::string active = "seedwell provider: loaded as \"seedwell\", active\n";
    const std::string refusal = "program = helper: not an absolute path";
    const std::string refused =
        "seedwell provider: loaded as \"seedwell\", inactive: its settings are refused: " +
        refusal + "\n";
    const std::string system =
        "seed source: SEEDWELL, served by the host's system source (seeds so far: 1)\n";
    const std::string drawn = "first draw: 32 bytes\n";
    const Case cases[] = {
        {"ordinary host", false, "", "openssl.cnf", 0, active + system + drawn, ""},
        {"entropy-less host", true, "", "openssl.cnf", 0,
         active + "seed source: SEEDWELL, served by runs of seedwell (seeds so far: 1)\n" + drawn,
         ""},
        {"refused, ordinary host", false, "helper", "openssl.cnf", 1, refused + system + drawn, ""},
        // A failed draw shows OpenSSL's errors, the refusal's reason among them.
        {"refused, entropy-less host", true, "helper", "openssl.cnf", 1,
         refused + "first draw: failed\n", refusal},
        {"seed named wrong", false, "", "misnamed.cnf", 1,
         active + "seed source: not SEEDWELL: the random section does not name it\n" + drawn, ""},
        {"no provider", false, "", "plain.cnf", 1, "seedwell provider: not loaded\n" + drawn, ""},
        {"no configuration file", false, "", "missing.cnf", 1, "configuration: not loaded\n",
         "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderTree t;
        t.configure(c.program.empty() ? harness::seedwell_path() : c.program);
        std::string misnamed = harness::read_file(t.path("openssl.cnf"));
        misnamed.replace(misnamed.find("seed = SEEDWELL"), 15, "seed = SEEDWEL");
        harness::write_file(t.path("misnamed.cnf"), misnamed);
        const harness::ProgramOptions options = t.options({"-o"}, c.conf);
        const harness::ProgramRun run = c.entropy_less
                                            ? harness::run_entropy_less(SEEDWELL_CHECK, options)
                                            : harness::run_program(SEEDWELL_CHECK, options);
        ASSERT_TRUE(run.exited) << run.err;
        if (run.status == harness::ENTROPY_LESS_SKIP) {
            GTEST_SKIP() << run.err;
        }
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "OpenSSL configuration: " + t.path(c.conf) + "\n" + c.report);
        if (c.said.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        }
    }
}

TEST(ProviderSeedwell, SeedsEightThreadsOnFreshContexts) {
    ProviderTree t;
    t.configure(harness::seedwell_path());
    RUN_ENTROPY_LESS(run, PROVIDER_PROBE, t.options({"threads", "8"}));
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at + 65 <= run.out.size(); at += 65) {
        lines.push_back(run.out.substr(at, 65));
    }
    ASSERT_EQ(lines.size(), 8u) << run.out;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::unique(lines.begin(), lines.end()), lines.end());
}

TEST(ProviderSeedwell, SeedsHostsThatIgnoreSigchldOrBlockSignals) {
    ProviderTree t;
    t.configure(harness::seedwell_path());
    for (const char* flag : {"--ignore-sigchld", "--block-signals"}) {
        RUN_ENTROPY_LESS(run, PROVIDER_PROBE, t.options({flag, "rand", "32"}));
        EXPECT_EQ(run.status, 0) << flag << run.err;
        EXPECT_EQ(run.out.size(), 65u) << flag;
    }
}

// The configuration selects the provider for every program, seedwell
// included, which inherits it: seedwell still runs once per seeding.
TEST(ProviderNoLoop, SeedwellUnderTheSameConfigurationRunsOnce) {
    ProviderTree t;
    t.configure(t.helper("helper",
                         "echo started >> \"$(dirname \"$0\")/starts\"\n"
                         "exec '" +
                             harness::seedwell_path() + "' \"$@\""));
    RUN_ENTROPY_LESS(run, RAND_PROBE, t.options({"32"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(harness::read_file(t.path("starts")), "started\n");
}

TEST(ProviderModule, ExportsOnlyItsEntryPoint) {
    EXPECT_EQ(harness::command_output("nm -D --defined-only '" SEEDWELL_PROVIDER_MODULE
                                      "' | awk '{print $3}'"),
              "OSSL_provider_init\n");
}

}  // namespace
