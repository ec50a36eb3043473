// SPDX-License-Identifier: ISC
// Runs a built program of this tree as a child process with its own
// arguments and environment, and captures what it leaves behind.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace harness {

enum class StdoutKind {
    Pipe,        // captured through a pipe
    Terminal,    // a pseudo-terminal in raw mode, captured
    ClosedPipe,  // a pipe whose read end is closed before the program starts
    File,        // the file at ProgramOptions::stdout_path (e.g. /dev/full)
    Closed,      // no descriptor 1 at all
};

struct ProgramOptions {
    std::vector<std::string> args;  // after argv[0]
    // The environment is exactly PATH, OS2EMU_KELMDD=absent, the
    // sanitizers' settings of the test run and these entries (a later entry replaces an earlier one
    // of the same name).
    std::vector<std::pair<std::string, std::string>> env;
    StdoutKind stdout_kind = StdoutKind::Pipe;
    std::string stdout_path;
    std::string argv0;         // defaults to the program's path
    int timeout_seconds = 60;  // then the child is killed and reported
    // The test's own tree. When set, the program runs in a mount namespace
    // of its own in which every mount but the tree is read-only, so that it
    // cannot write outside the tree whatever it does; and a HOME outside the
    // tree is refused unless odd_home says that the test means it (an empty
    // home, or one that the path map moves into the tree). seedwell runs
    // only with a tree.
    std::string tree;
    bool odd_home = false;
    // In that namespace /proc, /sys and /dev stay writable as well: the
    // entropy-less wrapper maps a user namespace of its own through /proc.
    bool kernel_mounts_writable = false;
    // The child's stack limit in bytes (RLIMIT_STACK, soft and hard), set
    // before it executes the program; 0 leaves the test's own.
    long stack_limit_bytes = 0;
};

struct ProgramRun {
    bool exited = false;  // ended by exit, with status
    int status = -1;      // exit status, when exited
    int signal = 0;       // the signal that ended it, otherwise
    bool timed_out = false;
    std::string out;
    std::string err;
};

ProgramRun run_program(const std::string& path, const ProgramOptions& options);

// The environment of a run of the options, as "NAME=value" entries.
std::vector<std::string> program_environment(const ProgramOptions& options);
// The argument vector of a run of the program at path: the options' argv0
// (by default path), then their arguments.
std::vector<std::string> program_arguments(const std::string& path, const ProgramOptions& options);
// Pointers to the texts, ended by a null pointer, as execve takes them;
// valid while the texts are neither changed nor destroyed.
std::vector<char*> c_strings(std::vector<std::string>& texts);

// Starts the program at path with the options' arguments and environment
// and all three standard descriptors on the null device, without waiting
// for it. Returns its process id, or -1.
pid_t start_program(const std::string& path, const ProgramOptions& options);

// The seedwell of this build tree.
std::string seedwell_path();
// True when users other than its owner can reach what lies at path: every
// directory above it lets others search it.
bool open_to_other_users(const std::string& path);
// True when users other than the tree's owner can start the programs of
// this build tree: every directory above it lets others search it. A
// clone in a private directory (root's home) does not.
bool programs_open_to_other_users();
// The reason a test gives for a skip when they are not.
inline constexpr char PROGRAMS_CLOSED_TO_OTHERS[] =
    "runs seedwell as another user, who cannot reach this build tree: clone it where other "
    "users can read it";
ProgramRun run_seedwell(const ProgramOptions& options);

// The wrapper that runs a program on a host without a system entropy
// source (tests/harness/entropy_less.c), and a run of the program at path
// through it. A run that exits with ENTROPY_LESS_SKIP could not simulate
// such a host here; its err says why.
constexpr int ENTROPY_LESS_SKIP = 77;
std::string entropy_less_path();
ProgramRun run_entropy_less(const std::string& path, const ProgramOptions& options);

// Runs the program at path, on this host or on the entropy-less one, with
// tests/fakes/coarse_clock.c preloaded into it alone, so that its monotonic
// clock moves only in steps of 10 ms: env(1) starts it with the library,
// which leaves itself out of the environment of the programs that it
// starts in turn.
ProgramRun run_with_coarse_clock(const std::string& path, const ProgramOptions& options);
ProgramRun run_entropy_less_with_coarse_clock(const std::string& path,
                                              const ProgramOptions& options);

// What a shell command line writes to standard output; a command that does
// not end with status 0 fails the test.
std::string command_output(const std::string& command);

// Unsets TMP, TEMP, UNIXROOT and ETC in this process, so that its own
// Unix paths map as they do with none of them set.
void unset_path_map_variables();

// A temporary directory tree removed again by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);
// The names of the entries of dir but "." and "..", sorted; none for a
// directory that cannot be read.
std::vector<std::string> entries(const std::string& dir);

// Writes text to path, creating parent directories. Aborts the test on error.
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// A file system mounted for one test and unmounted again when it goes,
// before the tree that holds its mount point is removed.
struct Mount {
    std::string target;
    Mount() = default;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount();
};

// Mounts a tmpfs of size bytes at dir (created), with the mount options
// extra after its size and mode 0755; "" on success, else why not.
std::string mount_tmpfs(Mount& mount, const std::string& dir, std::size_t size,
                        const std::string& extra = "");

// Fills every block left on the file system that holds dir with a file in
// dir; "" when it is full, else why not. It fills only a small one (16 MiB
// at most), such as mount_tmpfs's, and refuses any other: never the disk
// that holds the tree.
std::string fill_file_system(const std::string& dir);

// A regular expression, as GoogleTest's matchers take them, that matches
// text as it stands: for a message around a part that is a pattern.
std::string regex_literal(const std::string& text);

// A run setting of its own: HOME and UNIXROOT under one temporary directory,
// the root holding etc/zel/zel_prng_cmds with `lines` (by default sixteen
// quick commands). Removed by its destructor.
struct TestTree {
    explicit TestTree(const std::vector<std::string>& command_lines = default_command_lines());
    ~TestTree();
    TestTree(const TestTree&) = delete;
    TestTree& operator=(const TestTree&) = delete;

    // Options with HOME and UNIXROOT of this tree and the given arguments.
    ProgramOptions options(std::vector<std::string> args = {}) const;
    // The same with HOME set to home_dir (which may be empty) instead.
    ProgramOptions options(std::vector<std::string> args, const std::string& home_dir) const;
    std::string command_file() const;
    std::string seed_file() const;
    // Replaces the command file with these lines, each ended by a newline.
    void write_commands(const std::vector<std::string>& command_lines) const;

    static std::vector<std::string> default_command_lines();

    std::string base;
    std::string home;
    std::string root;
};

}  // namespace harness
