// SPDX-License-Identifier: ISC
// Hostile arguments, environment values and command files: every one ends
// with the program's own message or its normal result, never with a crash,
// a hang or a sanitizer report.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "hardening.h"
#include "program.h"

namespace {

using hardening::ended_cleanly;
using hardening::refused_with;
using harness::ProgramRun;
using harness::TestTree;

constexpr char COMMAND_FILE[] = "/etc/zel/zel_prng_cmds";
const std::string too_long_command_file =
    std::string("couldn't read entropy commands file ") + COMMAND_FILE + ": File name too long";

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A path of exactly length characters that begins with base + "/", made of
// components short enough for any file system.
std::string path_of_length(const std::string& base, std::size_t length) {
    std::string path = base;
    while (path.size() < length) {
        const std::size_t room = length - path.size() - 1;
        path += "/" + std::string(room > 200 ? 200 : room, 'p');
        if (room > 200 && length - path.size() == 1) {
            path.back() = '/';  // never leave a single character for the last component
            path += "q";
        }
    }
    return path;
}

// Every path below dir, sorted.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A tree whose command file holds only one command: the run ends with
// "PRNG initialisation failed" after the seed file was loaded and before
// anything is saved.
std::vector<std::string> one_command() { return {"\"echo one\" /bin/echo 0.05"}; }

TEST(HostileArguments, ByteCountsAtAndBeyondTheLimitsOfInt) {
    struct Case {
        const char* arg;
        bool too_large;     // INT_MAX bytes: more than the program may get
        std::size_t bytes;  // otherwise: bytes emitted, 0 for the refusal
    };
    const Case cases[] = {
        {"2147483647", true, 0},   {"99999999999", true, 0},  // saturates at INT_MAX, never wraps
        {"-2147483648", false, 0}, {"-99999999999", false, 0}, {"  +12", false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        TestTree tree;
        auto options = tree.options({"-X", "-b", c.arg});
        ProgramRun r;
        if (c.too_large) {
            // Either the allocation is refused, which the sanitizers'
            // allocator does above 256 MB here, or all the bytes go to the
            // null device; the test never holds 2 GB itself.
            options.env.emplace_back("ASAN_OPTIONS",
                                     hardening::asan_options_with("max_allocation_size_mb=256"));
            options.stdout_kind = harness::StdoutKind::File;
            options.stdout_path = "/dev/null";
            r = harness::run_seedwell(options);
            ASSERT_TRUE(ended_cleanly(r));
            if (r.status != 0) {
                EXPECT_TRUE(
                    refused_with(r, "xmalloc: out of memory (allocating 2147483647 bytes)"));
            }
        } else if (c.bytes == 0) {
            r = harness::run_seedwell(options);
            EXPECT_TRUE(refused_with(r, "Invalid number of output bytes"));
        } else {
            r = harness::run_seedwell(options);
            ASSERT_TRUE(ended_cleanly(r));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.size(), c.bytes);
        }
    }
}

TEST(HostileEnvironment, ClosedStandardDescriptors) {
    struct Case {
        const char* setup;  // shell redirections before seedwell starts
        const char* format;
        int status;
        std::size_t bytes;
    };
    // A closed standard output fails the output, binary or hexadecimal;
    // closed input and error change nothing.
    const Case cases[] = {
        {"exec >&-", "-X", 1, 0},
        {"exec >&-", "-x", 1, 0},
        {"exec <&- >&- 2>&-", "-X", 1, 0},
        {"exec <&- 2>&-", "-X", 0, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + " " + c.format);
        TestTree tree;
        ProgramRun r = hardening::run_seedwell_after(c.setup, tree.options({c.format}));
        ASSERT_TRUE(ended_cleanly(r));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.size(), c.bytes);
        // The run is complete otherwise: a fresh seed, nothing else in it.
        EXPECT_EQ(harness::read_file(tree.seed_file()).size(), 1024u);
    }
}

TEST(HostileEnvironment, EmptyHomeIsTheRootDirectoryAndIsOnlyReadBeforeTheSave) {
    // An empty HOME names the root directory, as a missing one does; the run
    // is stopped before the save, so that it never writes there.
    const bool root_seed_dir_existed = exists("/.zel");
    TestTree tree(one_command());
    harness::ProgramOptions options = tree.options({"-X", "-vvv"}, "");
    options.odd_home = true;
    ProgramRun r = harness::run_seedwell(options);
    EXPECT_TRUE(refused_with(r, "PRNG initialisation failed -- exiting."));
    EXPECT_NE(r.err.find("debug1: loading PRNG seed from file /.zel/prng_seed\r\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(exists("/.zel"), root_seed_dir_existed);
}

TEST(HostileEnvironment, LongHomesAreRefusedBeforeAnythingIsMade) {
    struct Case {
        std::size_t length;
        bool exists;
        std::string message;  // empty: the run succeeds
    };
    TestTree tree;
    // The seed path holds 259 characters; its temporary name needs eleven
    // more, so 233 is the longest home that works.
    const Case cases[] = {
        {233, true, ""},
        {234, true, "PRNG seed filename too long"},
        {259, false, "PRNG seed filename too long"},
        {260, false, "PRNG seed filename too long"},
        {261, false, "PRNG seed filename too long"},
        {4096, false, "PRNG seed filename too long"},
        // An existing home of 259 characters would be its own cut seed path;
        // no cut name is used, and the save refuses the home.
        {259, true, "PRNG seed filename too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.exists ? " existing" : " missing"));
        const std::string parent =
            tree.base + "/homes-" + std::to_string(c.length) + (c.exists ? "e" : "m");
        ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
        const std::string home = path_of_length(parent, c.length);
        ASSERT_EQ(home.size(), c.length);
        if (c.exists) {
            harness::write_file(home + "/keep", "");
        }
        const std::vector<std::string> before = listing(parent);
        ProgramRun r = harness::run_seedwell(tree.options({"-X", "-vvv"}, home));
        ASSERT_TRUE(ended_cleanly(r));
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.size(), 48u);
            EXPECT_TRUE(exists(home + "/.zel/prng_seed"));
            continue;
        }
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message + "\r\n"), std::string::npos) << r.err;
        // Nothing was made, neither the home nor a directory under a cut name.
        EXPECT_EQ(listing(parent), before);
    }
}

TEST(HostileEnvironment, LongRootsAndSystemDirectoriesAreRefusedByName) {
    TestTree tree;
    // Roots whose command file path comes to exactly 260 characters work,
    // one character more is too long.
    const std::string relative = std::string(COMMAND_FILE);  // below UNIXROOT
    const std::string exact_root = path_of_length(tree.base + "/r", 260 - relative.size());
    harness::write_file(exact_root + relative, harness::read_file(tree.command_file()));
    const std::string exact_etc =
        path_of_length(tree.base + "/e", 260 - std::string("/zel/zel_prng_cmds").size());
    harness::write_file(exact_etc + "/zel/zel_prng_cmds", harness::read_file(tree.command_file()));

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> env;
        bool works;
        std::string refusal = too_long_command_file;
    };
    std::vector<Case> cases = {
        {"UNIXROOT empty, ETC serves", {{"UNIXROOT", ""}, {"ETC", tree.root + "/etc"}}, true},
        {"UNIXROOT of 238", {{"UNIXROOT", exact_root}}, true},
        {"UNIXROOT of 239", {{"UNIXROOT", exact_root + "x"}}, false},
        {"ETC empty, UNIXROOT serves", {{"ETC", ""}}, true},
        {"ETC of 242", {{"UNIXROOT", ""}, {"ETC", exact_etc}}, true},
        {"ETC of 243", {{"UNIXROOT", ""}, {"ETC", exact_etc + "x"}}, false},
    };
    for (std::size_t length : {259u, 260u, 261u, 4096u}) {
        const std::string value = path_of_length(tree.base, length);
        cases.push_back({"UNIXROOT of " + std::to_string(length), {{"UNIXROOT", value}}, false});
        cases.push_back(
            {"ETC of " + std::to_string(length), {{"UNIXROOT", ""}, {"ETC", value}}, false});
    }
    // Of seedwell's paths only a home under /tmp/ goes through TMP: a value
    // that makes its seed directory too long refuses the directory by name.
    const bool home_under_tmp = tree.home.rfind("/tmp/", 0) == 0;
    for (std::size_t length : {0u, 259u, 260u, 261u, 4096u}) {
        const std::string value = length == 0 ? "" : path_of_length(tree.base, length);
        cases.push_back({"TMP of " + std::to_string(length),
                         {{"TMP", value}, {"TEMP", value}},
                         length == 0 || !home_under_tmp,
                         "mkdir " + tree.home + "/.zel: File name too long"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = tree.options({"-X", "-vvv"});
        options.env.insert(options.env.end(), c.env.begin(), c.env.end());
        ProgramRun r = harness::run_seedwell(options);
        if (c.works) {
            ASSERT_TRUE(ended_cleanly(r));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.size(), 48u);
        } else {
            EXPECT_TRUE(refused_with(r, c.refusal));
        }
    }
}

// Builds a command file of `total` bytes: `head` first, then lines of
// `filler` characters (no line end when line_length is 0).
void write_big_file(const std::string& path, const std::string& head, char filler,
                    std::size_t line_length, std::size_t total) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << head;
    std::string chunk;
    for (std::size_t i = 0; chunk.size() < 1 << 20; ++i) {
        chunk += (line_length != 0 && i % (line_length + 1) == line_length) ? '\n' : filler;
    }
    for (std::size_t written = head.size(); written < total; written += chunk.size()) {
        file.write(chunk.data(),
                   static_cast<std::streamsize>(std::min(chunk.size(), total - written)));
    }
    ASSERT_TRUE(file.good());
}

TEST(HostileCommandFile, OtherFileTypesAreRefusedAndNeverWaitedFor) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        const char* reason;
    };
    const Case cases[] = {
        {"directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
         "Is a directory"},
        // Opening a FIFO for reading waits for a writer that never comes.
        {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
         "Not a regular file"},
        // A device that never ends would be read without end.
        {"endless device",
         [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         "Not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree tree;
        ASSERT_EQ(unlink(tree.command_file().c_str()), 0);
        c.make(tree.command_file());
        auto options = tree.options({"-X"});
        options.timeout_seconds = 10;
        ProgramRun r = harness::run_seedwell(options);
        EXPECT_TRUE(refused_with(r, std::string("couldn't read entropy commands file ") +
                                        COMMAND_FILE + ": " + c.reason));
    }
}

TEST(HostileCommandFile, AnUnreadableFileIsRefused) {
    // Root reads a file of mode 0000, so a run of root drops to an
    // unprivileged user id first; any other user runs it as it is.
    const bool as_root = geteuid() == 0;
    if (as_root && !harness::programs_open_to_other_users()) {
        GTEST_SKIP() << harness::PROGRAMS_CLOSED_TO_OTHERS;
    }
    if (as_root && access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs setpriv (util-linux) to run seedwell as another user than root";
    }
    TestTree tree;
    ASSERT_EQ(chmod(tree.base.c_str(), 0755), 0);
    ASSERT_EQ(chmod(tree.command_file().c_str(), 0), 0);
    auto options = tree.options({"-X"});
    ProgramRun r;
    if (as_root) {
        options.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                        harness::seedwell_path(), "-X"};
        r = harness::run_program("/usr/bin/setpriv", options);
    } else {
        r = harness::run_seedwell(options);
    }
    EXPECT_TRUE(refused_with(r, std::string("couldn't read entropy commands file ") + COMMAND_FILE +
                                    ": Permission denied"));
}

TEST(HostileCommandFile, EstimatesThatAreNoAmountAreCreditedNothing) {
    // Each line's output is "entropy N\n", ten bytes; strtod reads every one
    // of these estimates, and the credit is what the debug trace shows.
    struct Case {
        const char* estimate;
        const char* credit;
    };
    const Case cases[] = {
        {"nan", "0.00"},  {"-nan", "0.00"},   {"-0.5", "0.00"}, {"-inf", "0.00"},
        {"inf", "20.00"}, {"1e999", "20.00"}, {"0.25", "2.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimate);
        std::vector<std::string> lines = TestTree::default_command_lines();
        lines[0] = std::string("\"echo entropy x\" /bin/echo ") + c.estimate;
        TestTree tree(lines);
        ProgramRun r = harness::run_seedwell(tree.options({"-vvv", "-X"}));
        ASSERT_TRUE(ended_cleanly(r));
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(r.out.size(), 48u);
        EXPECT_NE(r.err.find(std::string("debug3: Got ") + c.credit +
                             " bytes of entropy from 'echo entropy x'"),
                  std::string::npos)
            << r.err.substr(0, 4000);
        // The sum reported is a number of bytes, never below nothing.
        EXPECT_EQ(r.err.find("Seeded RNG with -"), std::string::npos);
    }
}

TEST(HostileCommandFile, HundredMegabyteFilesAreReadToTheEnd) {
    constexpr std::size_t SIZE = 100u << 20;
    TestTree tree;
    const std::string commands = harness::read_file(tree.command_file());

    // Sixteen commands, then 100 MB of comments in lines of every length
    // up to beyond the line buffer.
    write_big_file(tree.command_file(), commands, '#', 3000, SIZE);
    auto options = tree.options({"-X"});
    // A run that takes longer than this is killed and does not end cleanly.
    options.timeout_seconds = 60;
    ProgramRun r = harness::run_seedwell(options);
    ASSERT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out.size(), 48u);

    // 100 MB of one unending line: every piece of it is a rejected line.
    write_big_file(tree.command_file(), "", 'x', 0, SIZE);
    r = harness::run_seedwell(tree.options({"-X"}));
    EXPECT_TRUE(refused_with(r, "PRNG initialisation failed -- exiting."));
    std::size_t rejected = 0;
    for (std::size_t at = r.err.find("bad entropy command"); at != std::string::npos;
         at = r.err.find("bad entropy command", at + 1)) {
        ++rejected;
    }
    EXPECT_EQ(rejected, (SIZE + 1022) / 1023);
}

}  // namespace
