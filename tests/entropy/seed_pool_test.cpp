// SPDX-License-Identifier: ISC
#include "entropy/seed_pool.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/proverr.h>
#include <openssl/rand.h>

#include "entropy/seedwell.h"
#include "entropy/system_calls.h"
#include "program.h"

namespace {

using entropy::SeedReport;
using harness::ProgramRun;
using harness::TestTree;

// The generator of one process as a case left it. OpenSSL makes its
// generator once per process, so every case runs in a child of its own,
// which sends this back.
struct Outcome {
    bool selected;
    bool instantiated;
    bool drew;  // RAND_bytes gave bytes
    SeedReport report;
    int system_draws;           // calls that reached the system source's entry
    int rand_adds_before;       // stirs that reached RAND_add before the generator was made
    bool reseeded;              // a reseed asked for once it was made succeeded
    int rand_adds_after;        // RAND_add calls for one stir once it was made
    unsigned char primary[32];  // the primary generator's first output
};

struct ChildSetup {
    bool system_source = false;    // OpenSSL's system source works
    bool generator_first = false;  // the generator is made before the source is chosen
};

const entropy::SystemCalls real_calls = entropy::system_calls;
bool system_works;
int system_draws;
int rand_adds;

int spying_system_seed(unsigned char* buffer, std::size_t length) {
    system_draws++;
    return system_works ? real_calls.system_seed(buffer, length) : 0;
}

void counting_rand_add(const void* buffer, int length, double credit) {
    rand_adds++;
    RAND_add(buffer, length, credit);
}

void make_generator_and_look(Outcome& outcome) {
    outcome.rand_adds_before = rand_adds;
    outcome.instantiated = entropy::instantiate_generator();
    outcome.report = entropy::seed_report();
    outcome.system_draws = system_draws;
    // The primary's first output is read before anything else draws on it:
    // a child generator seeds itself from the primary with an address as
    // its additional input, which differs from run to run.
    EVP_RAND_CTX* primary = outcome.instantiated ? RAND_get0_primary(nullptr) : nullptr;
    if (primary != nullptr) {
        EVP_RAND_generate(primary, outcome.primary, sizeof outcome.primary, 0, 0, nullptr, 0);
    }
    unsigned char bytes[16];
    outcome.drew = RAND_bytes(bytes, sizeof bytes) == 1;
    if (primary == nullptr) {
        return;
    }
    outcome.reseeded = EVP_RAND_reseed(primary, 0, nullptr, 0, nullptr, 0) == 1;
    const int before = rand_adds;
    const unsigned char late[4] = {1, 2, 3, 4};
    entropy::stir(late, sizeof late, 4.0);
    outcome.rand_adds_after = rand_adds - before;
}

// Reads n bytes from fd; false when fewer arrive.
bool read_whole(int fd, void* buffer, std::size_t n) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, bytes + got, n - got);
        if (r <= 0 && !(r == -1 && errno == EINTR)) {
            return false;
        }
        got += r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    return true;
}

// What body returns, run in a child of its own on OpenSSL without the
// machine's configuration: OpenSSL makes its generator once per process.
template <typename Result>
Result from_child(const std::function<Result()>& body) {
    Result result = {};
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setenv("OPENSSL_CONF", "/dev/null", 1);
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        result = body();
        const bool sent = write(fds[1], &result, sizeof result) == sizeof result;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    const bool received = child > 0 && read_whole(fds[0], &result, sizeof result);
    close(fds[0]);
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    EXPECT_TRUE(received && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended with status " << status;
    return result;
}

// Runs stirs in a child that selects the pool as seedwell does, then
// makes the generator and looks at it.
Outcome run_in_child(const std::function<void()>& stirs, ChildSetup setup = {}) {
    return from_child<Outcome>([&] {
        Outcome outcome = {};
        system_works = setup.system_source;
        // A clock that stands still keeps the timing jitter out of the
        // pool's own accounting (its cases are jitter_source_test's).
        entropy::system_calls.monotonic_nsec = [] { return std::int64_t{0}; };
        entropy::system_calls.system_seed = spying_system_seed;
        entropy::system_calls.rand_add = counting_rand_add;
        if (setup.generator_first) {
            static_cast<void>(RAND_status());
        }
        outcome.selected = entropy::select_seed_source();
        if (outcome.selected) {
            stirs();
            make_generator_and_look(outcome);
        }
        return outcome;
    });
}

std::string pattern(std::size_t length, char first) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(first + static_cast<char>(i * 7));
    }
    return bytes;
}

std::string primary_of(const Outcome& outcome) {
    return std::string(reinterpret_cast<const char*>(outcome.primary), sizeof outcome.primary);
}

TEST(SeedPool, TheGeneratorIsMadeFromEveryStirAndFromNothingElse) {
    // A credited and an uncredited stir on a host without a system source:
    // the generator's output follows from both, and only from them.
    const auto stirs_of = [](const std::string& credited, const std::string& uncredited) {
        return [=] {
            entropy::stir(credited.data(), static_cast<int>(credited.size()), 32.0);
            entropy::stir(uncredited.data(), static_cast<int>(uncredited.size()), 0.0);
        };
    };
    const std::string a = pattern(32, 'a');
    const std::string b = pattern(32, 'b');
    const std::string x = pattern(1024, 'x');
    const std::string y = pattern(1024, 'y');

    const Outcome made = run_in_child(stirs_of(a, x));
    ASSERT_TRUE(made.selected);
    ASSERT_TRUE(made.instantiated);
    EXPECT_TRUE(made.drew);
    EXPECT_EQ(made.report.seeds, 1);
    EXPECT_EQ(made.report.entropy, 32.0);
    EXPECT_FALSE(made.report.system_source);
    // The generator's request reached the source, which asked the system.
    EXPECT_EQ(made.system_draws, 1);
    EXPECT_EQ(made.rand_adds_before, 0);

    EXPECT_EQ(primary_of(run_in_child(stirs_of(a, x))), primary_of(made));
    EXPECT_NE(primary_of(run_in_child(stirs_of(b, x))), primary_of(made));
    EXPECT_NE(primary_of(run_in_child(stirs_of(a, y))), primary_of(made));

    // The credits were spent on the one seed: a reseed finds none left. A
    // stir after the generator is made goes to it as RAND_add's input.
    EXPECT_FALSE(made.reseeded);
    EXPECT_EQ(made.rand_adds_after, 1);
}

TEST(SeedPool, CreditsShortOfTheGeneratorsStrengthMakeNoGenerator) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<std::pair<int, double>> stirs;  // length, credit
        bool made;
        double entropy;
    };
    std::vector<std::pair<int, double>> halves(64, {1, 0.5});
    const Case cases[] = {
        {"31.9 bytes", {{32, 31.9}}, false, 0.0},
        {"32 bytes in one stir", {{32, 32.0}}, true, 32.0},
        {"32 bytes in 64 halves", halves, true, 32.0},
        {"a credit beyond its length counts its length", {{16, 100.0}, {16, 15.9}}, false, 0.0},
        {"a negative credit takes nothing away", {{40, 40.0}, {4, -20.0}}, true, 40.0},
        {"NaN credits nothing", {{32, 31.5}, {4, nan}}, false, 0.0},
        {"a seed holds no more than its length", {{100, 100.0}}, true, 64.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = run_in_child([&c] {
            for (const auto& [length, credit] : c.stirs) {
                const std::string bytes = pattern(static_cast<std::size_t>(length), 's');
                entropy::stir(bytes.data(), length, credit);
            }
        });
        ASSERT_TRUE(outcome.selected);
        EXPECT_EQ(outcome.instantiated, c.made);
        EXPECT_EQ(outcome.drew, c.made);
        EXPECT_EQ(outcome.report.seeds, c.made ? 1 : 0);
        EXPECT_EQ(outcome.report.entropy, c.entropy);
    }
}

TEST(SeedPool, OpenSSLsSystemSourceTakesPartWithItsFullCredit) {
    ChildSetup setup;
    setup.system_source = true;
    const Outcome outcome = run_in_child([] {}, setup);
    ASSERT_TRUE(outcome.instantiated);
    EXPECT_EQ(outcome.report.entropy, static_cast<double>(entropy::SEED_POOL_BYTES));
    EXPECT_TRUE(outcome.report.system_source);
    // Each seed takes the system's bytes afresh.
    EXPECT_TRUE(outcome.reseeded);
    EXPECT_EQ(outcome.rand_adds_after, 1);
}

TEST(SeedPool, ASourceChosenOnceTheGeneratorIsMadeIsRefused) {
    ChildSetup setup;
    setup.system_source = true;
    setup.generator_first = true;
    EXPECT_FALSE(run_in_child([] {}, setup).selected);
}

// Whether the error queue holds OpenSSL's provider reason; empties it.
bool queue_holds(int reason) {
    bool found = false;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        found = found || (ERR_GET_LIB(e) == ERR_LIB_PROV && ERR_GET_REASON(e) == reason);
    }
    return found;
}

// What a context of the pool answers, fetched by any program as EVP_RAND
// offers it, before and after the generator is made from the pool.
struct ContextAnswers {
    bool parent_refused;      // a context with a parent: none, and the reason why
    bool unready_reseed;      // a reseed before instantiation succeeded
    bool unready_reason;      // ... or failed, saying the context is not instantiated
    bool ready_reseed;        // a reseed once instantiated succeeded
    int zeroized_with_input;  // verify_zeroization while stirs wait in the pool
    int zeroized_once_spent;  // ... and once the generator has taken them
};

TEST(SeedPool, AContextRefusesAParentAndReseedsAndZeroizesAsASeedSourceDoes) {
    const ContextAnswers answers = from_child<ContextAnswers>([] {
        ContextAnswers a = {};
        if (!entropy::select_seed_source()) {
            return a;
        }
        EVP_RAND* pool = EVP_RAND_fetch(nullptr, entropy::SEED_POOL_NAME, nullptr);
        EVP_RAND_CTX* context = EVP_RAND_CTX_new(pool, nullptr);
        ERR_clear_error();
        EVP_RAND_CTX* child = EVP_RAND_CTX_new(pool, context);
        a.parent_refused =
            child == nullptr && queue_holds(PROV_R_SEED_SOURCES_MUST_NOT_HAVE_A_PARENT);
        EVP_RAND_CTX_free(child);
        a.unready_reseed = EVP_RAND_reseed(context, 0, nullptr, 0, nullptr, 0) == 1;
        a.unready_reason = queue_holds(PROV_R_NOT_INSTANTIATED);
        a.ready_reseed = EVP_RAND_instantiate(context, 0, 0, nullptr, 0, nullptr) == 1 &&
                         EVP_RAND_reseed(context, 0, nullptr, 0, nullptr, 0) == 1;
        const std::string bytes = pattern(40, 'z');
        entropy::stir(bytes.data(), static_cast<int>(bytes.size()), 40.0);
        a.zeroized_with_input = EVP_RAND_verify_zeroization(context);
        a.zeroized_once_spent =
            entropy::instantiate_generator() ? EVP_RAND_verify_zeroization(context) : -1;
        EVP_RAND_CTX_free(context);
        EVP_RAND_free(pool);
        return a;
    });
    EXPECT_TRUE(answers.parent_refused);
    EXPECT_FALSE(answers.unready_reseed);
    EXPECT_TRUE(answers.unready_reason);
    EXPECT_TRUE(answers.ready_reseed);
    EXPECT_EQ(answers.zeroized_with_input, 0);
    EXPECT_EQ(answers.zeroized_once_spent, 1);
}

[[noreturn]] void run_seedwell_unable_to_choose_its_source() {
    setenv("OPENSSL_CONF", "/dev/null", 1);
    entropy::fail_system_call(entropy::CALL_RAND_SET_SEED_SOURCE_TYPE, 1, EINVAL);
    char name[] = "seedwell";
    char* argv[] = {name, nullptr};
    std::exit(entropy::seedwell_main(1, argv));
}

TEST(SeedPool, ARunWhoseSourceCannotBeChosenEndsAtOnce) {
    EXPECT_EXIT(run_seedwell_unable_to_choose_its_source(), ::testing::ExitedWithCode(255),
                "^Couldn't select the PRNG seed source\r\n$");
}

// Sixteen commands that write a hundred bytes each with the estimate given:
// a run's credits are 2.5 bytes from the system calls and, per command,
// 100 x estimate and 0.1 from the clocks.
std::vector<std::string> hundred_byte_commands(const std::string& estimate) {
    std::vector<std::string> lines;
    for (char c = 'a'; c < 'a' + 16; ++c) {
        lines.push_back("\"echo " + std::string(99, c) + "\" /bin/echo " + estimate);
    }
    return lines;
}
// 2.5 + 16 x (2.0 + 0.1) = 36.1 bytes, and 2.5 + 16 x (1.7 + 0.1) = 31.3.
const std::string ENOUGH = "0.02";
const std::string SHORT = "0.017";

#define SKIP_WITHOUT_ENTROPY_LESS_HOST(run)                           \
    if ((run).exited && (run).status == harness::ENTROPY_LESS_SKIP) { \
        GTEST_SKIP() << (run).err;                                    \
    }

// The commands' credits alone decide these runs: a coarse clock keeps the
// timing jitter from crediting anything (its runs are jitter_source_test's).
ProgramRun run_entropy_less(const harness::ProgramOptions& options) {
    return harness::run_entropy_less_with_coarse_clock(harness::seedwell_path(), options);
}

bool is_hex_line(const std::string& text, std::size_t digits) {
    return text.size() == digits + 1 && text.back() == '\n' &&
           text.find_first_not_of("0123456789abcdef") == digits;
}

// The staged file's credits are what the build measured on this host, and
// may fall short of the generator's strength: the run then ends as any run
// short of entropy ends, and never otherwise. A build that stages no file
// (the packages') hands the test the fixed list that it installs instead.
TEST(SeedwellWithoutSystemSource, TheStagedDefaultCommandFileSeedsTheGeneratorOrSaysItFallsShort) {
    TestTree tree;
    const std::string commands = harness::read_file(SEEDWELL_DEFAULT_COMMANDS);
    ASSERT_NE(commands, "") << SEEDWELL_DEFAULT_COMMANDS << " is missing or empty";
    harness::write_file(tree.command_file(), commands);
    const ProgramRun r = run_entropy_less(tree.options({"-x", "-vv"}));
    SKIP_WITHOUT_ENTROPY_LESS_HOST(r);
    ASSERT_TRUE(r.exited);
    double entropy = 0.0;
    const std::size_t seeded = r.err.find("RNG instantiated with ");
    if (r.status == 0) {
        ASSERT_NE(seeded, std::string::npos) << r.err;
        entropy = std::strtod(r.err.c_str() + seeded + 22, nullptr);
        EXPECT_GE(entropy, 32.0) << r.err;
        testing::Test::RecordProperty("staged_entropy", std::to_string(entropy));
        EXPECT_TRUE(is_hex_line(r.out, 96)) << r.out;
        EXPECT_EQ(harness::read_file(tree.seed_file()).size(), 1024u);
        return;
    }
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(seeded, std::string::npos) << r.err;
    const std::size_t held = r.err.find("RNG seed source holds ");
    ASSERT_NE(held, std::string::npos) << r.err;
    entropy = std::strtod(r.err.c_str() + held + 22, nullptr);
    EXPECT_LT(entropy, 32.0) << r.err;
    testing::Test::RecordProperty("staged_entropy", std::to_string(entropy));
    EXPECT_NE(r.err.find("Not enough entropy in RNG"), std::string::npos) << r.err;
    EXPECT_EQ(harness::entries(tree.home + "/.zel"), std::vector<std::string>{}) << r.err;
}

TEST(SeedwellWithoutSystemSource, AHundredRunsGiveAHundredOutputsAndSeeds) {
    // Four homes side by side, twenty-five runs one after another in each:
    // every run but a home's first reads the seed that the last one left.
    constexpr int HOMES = 4;
    constexpr int RUNS = 25;
    TestTree tree(hundred_byte_commands(ENOUGH));
    struct Home {
        std::string path;
        std::vector<ProgramRun> runs;
        std::vector<std::string> seeds;
    };
    std::vector<Home> homes(HOMES);
    std::vector<std::thread> threads;
    for (int h = 0; h < HOMES; ++h) {
        homes[h].path = tree.base + "/home" + std::to_string(h);
        mkdir(homes[h].path.c_str(), 0755);
        threads.emplace_back([&tree, &home = homes[h]] {
            for (int i = 0; i < RUNS; ++i) {
                home.runs.push_back(run_entropy_less(tree.options({"-x"}, home.path)));
                home.seeds.push_back(harness::read_file(home.path + "/.zel/prng_seed"));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    SKIP_WITHOUT_ENTROPY_LESS_HOST(homes[0].runs[0]);
    std::set<std::string> outputs;
    std::set<std::string> seeds;
    for (const Home& home : homes) {
        for (int i = 0; i < RUNS; ++i) {
            const ProgramRun& r = home.runs[static_cast<std::size_t>(i)];
            ASSERT_TRUE(r.exited);
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(is_hex_line(r.out, 96)) << r.out;
            ASSERT_EQ(home.seeds[static_cast<std::size_t>(i)].size(), 1024u);
            outputs.insert(r.out);
            seeds.insert(home.seeds[static_cast<std::size_t>(i)]);
        }
    }
    EXPECT_EQ(outputs.size(), static_cast<std::size_t>(HOMES * RUNS));
    EXPECT_EQ(seeds.size(), static_cast<std::size_t>(HOMES * RUNS));
}

TEST(SeedwellWithoutSystemSource, CreditsShortOf32BytesEndTheRunBeforeTheSeedIsTouched) {
    TestTree tree(hundred_byte_commands(SHORT));
    const std::string old_seed = pattern(1024, '0');
    mkdir((tree.home + "/.zel").c_str(), 0700);
    harness::write_file(tree.seed_file(), old_seed);
    chmod(tree.seed_file().c_str(), 0600);

    const ProgramRun r = run_entropy_less(tree.options({"-x"}));
    SKIP_WITHOUT_ENTROPY_LESS_HOST(r);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Not enough entropy in RNG\r\n");
    EXPECT_EQ(harness::read_file(tree.seed_file()), old_seed);
    EXPECT_EQ(harness::entries(tree.home + "/.zel"), std::vector<std::string>{"prng_seed"});

    // The same run credited past 32 bytes goes through.
    tree.write_commands(hundred_byte_commands(ENOUGH));
    const ProgramRun enough = run_entropy_less(tree.options({"-x"}));
    EXPECT_EQ(enough.status, 0) << enough.err;
    EXPECT_NE(harness::read_file(tree.seed_file()), old_seed);
}

TEST(SeedwellWithoutSystemSource, TheReportGivesTheEntropyTheGeneratorWasMadeWith) {
    TestTree tree(hundred_byte_commands(ENOUGH));
    const ProgramRun without = run_entropy_less(tree.options({"-vv", "-x"}));
    SKIP_WITHOUT_ENTROPY_LESS_HOST(without);
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_NE(without.err.find("debug2: RNG instantiated with 36.10 bytes of entropy "
                               "(system source: no)\r\n"),
              std::string::npos)
        << without.err;

    // Where OpenSSL's own source works, it fills the seed.
    const ProgramRun with = harness::run_seedwell(tree.options({"-vv", "-x"}));
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_NE(with.err.find("debug2: RNG instantiated with 64.00 bytes of entropy "
                            "(system source: yes)\r\n"),
              std::string::npos)
        << with.err;
}

TEST(SeedwellWithoutSystemSource, AConfiguredSeedSourceCannotTakeTheProgramsPlace) {
    // A configuration naming OpenSSL's own source, which has nothing here:
    // taken, it would leave the generator unmade.
    TestTree tree(hundred_byte_commands(ENOUGH));
    const std::string conf = tree.base + "/openssl.cnf";
    harness::write_file(conf,
                        "openssl_conf = openssl_init\n"
                        "[openssl_init]\n"
                        "random = random_sect\n"
                        "[random_sect]\n"
                        "seed = SEED-SRC\n"
                        "seed_properties = provider=default\n");
    auto options = tree.options({"-vv", "-x"});
    options.env.emplace_back("OPENSSL_CONF", conf);
    const ProgramRun r = run_entropy_less(options);
    SKIP_WITHOUT_ENTROPY_LESS_HOST(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_hex_line(r.out, 96)) << r.out;
    EXPECT_NE(r.err.find("RNG instantiated with 36.10 bytes"), std::string::npos) << r.err;
}

}  // namespace
