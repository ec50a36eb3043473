// SPDX-License-Identifier: ISC
#include "program.h"
#include "test_environment.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace harness {

namespace {

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads both descriptors until each reports end of file (a terminal's
// master reports EIO once the child has closed the slave side).
void drain(int out_fd, int err_fd, ProgramRun& run, pid_t child, int timeout_seconds) {
    double deadline = now_seconds() + timeout_seconds;
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        int wait_ms = static_cast<int>((deadline - now_seconds()) * 1000);
        if (wait_ms <= 0) {
            run.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        int ready = poll(fds, 2, wait_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    for (auto& entry : fds) {
        if (entry.fd >= 0) {
            close(entry.fd);
        }
    }
}

}  // namespace

std::vector<std::string> program_environment(const ProgramOptions& options) {
    std::vector<std::pair<std::string, std::string>> entries = {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"OS2EMU_KELMDD", "absent"},
    };
    // The sanitizers' settings of the test run reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            entries.emplace_back(name, value);
        }
    }
    for (const auto& entry : options.env) {
        bool replaced = false;
        for (auto& existing : entries) {
            if (existing.first == entry.first) {
                existing.second = entry.second;
                replaced = true;
            }
        }
        if (!replaced) {
            entries.push_back(entry);
        }
    }
    std::vector<std::string> result;
    for (const auto& entry : entries) {
        result.push_back(entry.first + "=" + entry.second);
    }
    return result;
}

std::vector<std::string> program_arguments(const std::string& path, const ProgramOptions& options) {
    std::vector<std::string> result = {options.argv0.empty() ? path : options.argv0};
    result.insert(result.end(), options.args.begin(), options.args.end());
    return result;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

namespace {

bool within(const std::string& path, const std::string& dir) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           path[dir.size()] == '/');
}

// The reason that a run of the program at path with options is refused, or
// empty: seedwell runs only in a tree of the test's own, with its home in
// that tree unless the test asks for an odd one.
std::string refusal(const std::string& path, const ProgramOptions& options) {
    if (options.tree.empty()) {
        return path == seedwell_path() ? "seedwell runs only in a test tree (options.tree)" : "";
    }
    for (const auto& entry : options.env) {
        if (entry.first == "HOME" && !options.odd_home && !within(entry.second, options.tree)) {
            return "HOME " + entry.second + " lies outside the test tree " + options.tree;
        }
    }
    return "";
}

// True, after a failure of the test, when the run is refused.
bool refused(const std::string& path, const ProgramOptions& options) {
    const std::string reason = refusal(path, options);
    if (!reason.empty()) {
        ADD_FAILURE() << "refused to run " << path << ": " << reason;
    }
    return !reason.empty();
}

// Forks and executes the program at path with the options' arguments and
// environment, the null device as standard input and out and err as
// standard output and error (the null device where -1); a terminal output
// becomes the child's controlling terminal. Returns the child's id, or -1.
pid_t fork_program(const std::string& path, const ProgramOptions& options, int out, int err,
                   bool terminal) {
    std::vector<std::string> env_strings = program_environment(options);
    std::vector<char*> envp = c_strings(env_strings);
    std::vector<std::string> arg_strings = program_arguments(path, options);
    std::vector<char*> argv = c_strings(arg_strings);

    pid_t child = fork();
    if (child == 0) {
        const char* const tree[] = {options.tree.c_str()};
        if (!options.tree.empty() &&
            confine_writes_to(tree, 1, options.kernel_mounts_writable ? 1 : 0) < 0) {
            std::fprintf(stderr, "cannot confine the run to %s: %s\n", options.tree.c_str(),
                         std::strerror(errno));
            _exit(125);
        }
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(out != -1 ? out : null_fd, 1);
        dup2(err != -1 ? err : null_fd, 2);
        if (options.stdout_kind == StdoutKind::Closed) {
            close(1);
        }
        if (options.stack_limit_bytes > 0) {
            const auto bytes = static_cast<rlim_t>(options.stack_limit_bytes);
            const struct rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_STACK, &limit) != 0) {
                _exit(126);
            }
        }
        if (terminal) {
            setsid();
            ioctl(1, TIOCSCTTY, 0);
        }
        signal(SIGPIPE, SIG_DFL);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

}  // namespace

pid_t start_program(const std::string& path, const ProgramOptions& options) {
    return refused(path, options) ? -1 : fork_program(path, options, -1, -1, false);
}

ProgramRun run_program(const std::string& path, const ProgramOptions& options) {
    ProgramRun run;
    if (refused(path, options)) {
        return run;
    }
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    int out_read = -1;
    int out_write = -1;
    if (options.stdout_kind == StdoutKind::Terminal) {
        struct termios raw;
        std::memset(&raw, 0, sizeof raw);
        cfmakeraw(&raw);
        if (openpty(&out_read, &out_write, nullptr, &raw, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return run;
        }
        fcntl(out_read, F_SETFD, FD_CLOEXEC);
        fcntl(out_write, F_SETFD, FD_CLOEXEC);
    } else if (options.stdout_kind == StdoutKind::File) {
        out_write = open(options.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (out_write < 0) {
            ADD_FAILURE() << "open " << options.stdout_path << ": " << std::strerror(errno);
            return run;
        }
    } else {
        int out_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return run;
        }
        out_read = out_pipe[0];
        out_write = out_pipe[1];
        if (options.stdout_kind == StdoutKind::ClosedPipe) {
            close(out_read);
            out_read = -1;
        }
    }

    pid_t child = fork_program(path, options, out_write, err_pipe[1],
                               options.stdout_kind == StdoutKind::Terminal);
    close(out_write);
    close(err_pipe[1]);
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    drain(out_read, err_pipe[0], run, child, options.timeout_seconds);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exited = true;
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

std::string seedwell_path() { return SEEDWELL_PATH; }

bool open_to_other_users(const std::string& path) {
    std::string dir = path;
    while (dir.size() > 1) {
        dir.resize(dir.rfind('/') > 0 ? dir.rfind('/') : 1);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return true;
}

bool programs_open_to_other_users() { return open_to_other_users(seedwell_path()); }

ProgramRun run_seedwell(const ProgramOptions& options) {
    return run_program(seedwell_path(), options);
}

std::string entropy_less_path() { return ENTROPY_LESS_PATH; }

ProgramRun run_entropy_less(const std::string& path, const ProgramOptions& options) {
    ProgramOptions wrapped = options;
    wrapped.args.insert(wrapped.args.begin(), path);
    wrapped.argv0.clear();
    wrapped.kernel_mounts_writable = true;
    return run_program(entropy_less_path(), wrapped);
}

namespace {

ProgramOptions preloading_coarse_clock(const std::string& path, ProgramOptions options) {
    options.args.insert(options.args.begin(),
                        {std::string("LD_PRELOAD=") + COARSE_CLOCK_LIBRARY, path});
    options.argv0.clear();
    // The sanitizers' runtime no longer comes first among its libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env.emplace_back(
        "ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    return options;
}

constexpr char ENV_PROGRAM[] = "/usr/bin/env";

}  // namespace

ProgramRun run_with_coarse_clock(const std::string& path, const ProgramOptions& options) {
    return run_program(ENV_PROGRAM, preloading_coarse_clock(path, options));
}

ProgramRun run_entropy_less_with_coarse_clock(const std::string& path,
                                              const ProgramOptions& options) {
    return run_entropy_less(ENV_PROGRAM, preloading_coarse_clock(path, options));
}

std::string command_output(const std::string& command) {
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen " << command << ": " << std::strerror(errno);
        return output;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

void unset_path_map_variables() {
    for (const char* name : {"TMP", "TEMP", "UNIXROOT", "ETC"}) {
        unsetenv(name);
    }
}

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/seedwell-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    return templ;
}

void remove_tree(const std::string& path) {
    if (path.empty()) {
        return;
    }
    nftw(
        path.c_str(),
        [](const char* name, const struct stat*, int, struct FTW*) { return remove(name); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, const std::string& text) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Mount::~Mount() {
    if (!target.empty()) {
        umount2(target.c_str(), MNT_DETACH);
    }
}

std::string mount_tmpfs(Mount& mount, const std::string& dir, std::size_t size,
                        const std::string& extra) {
    mkdir(dir.c_str(), 0755);
    const std::string options =
        "size=" + std::to_string(size) + ",mode=0755" + (extra.empty() ? "" : "," + extra);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    mount.target = dir;
    return "";
}

std::string fill_file_system(const std::string& dir) {
    constexpr unsigned long long SMALL = 16ull << 20;
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0 ||
        static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize > SMALL) {
        return "refusing to fill " + dir + ": not a small file system of the test's own";
    }
    const int filler = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (filler < 0) {
        return std::string("cannot make the filler: ") + std::strerror(errno);
    }
    char block[4096] = {};
    while (write(filler, block, sizeof block) > 0) {
    }
    const int cause = errno;
    close(filler);
    return cause == ENOSPC ? "" : std::string("cannot fill the disk: ") + std::strerror(cause);
}

std::string regex_literal(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

TestTree::TestTree(const std::vector<std::string>& command_lines)
    : base(make_temp_dir()), home(base + "/home"), root(base + "/root") {
    mkdir(home.c_str(), 0755);
    write_commands(command_lines);
}

TestTree::~TestTree() { remove_tree(base); }

ProgramOptions TestTree::options(std::vector<std::string> args) const {
    return options(std::move(args), home);
}

ProgramOptions TestTree::options(std::vector<std::string> args, const std::string& home_dir) const {
    ProgramOptions result;
    result.args = std::move(args);
    result.env = {{"HOME", home_dir}, {"UNIXROOT", root}};
    result.tree = base;
    return result;
}

std::string TestTree::command_file() const { return root + "/etc/zel/zel_prng_cmds"; }

std::string TestTree::seed_file() const { return home + "/.zel/prng_seed"; }

void TestTree::write_commands(const std::vector<std::string>& command_lines) const {
    std::string text;
    for (const auto& line : command_lines) {
        text += line + "\n";
    }
    write_file(command_file(), text);
}

std::vector<std::string> TestTree::default_command_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i) {
        std::string number = std::to_string(i);
        lines.push_back("\"echo entropy ");
        lines.back().append(number).append("\" /bin/echo 0.05");
    }
    return lines;
}

}  // namespace harness
