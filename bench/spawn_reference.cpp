// SPDX-License-Identifier: ISC
// The bare spawner that commands.sh measures seedwell's command source
// against. It reads a command file in seedwell's format and starts each
// usable line's program with the line's own argument vector, in file order,
// set up as seedwell sets up a command (a process group of its own, an empty
// signal mask, the default SIGPIPE, the null device on standard input and one
// pipe on standard output and error); it reads the pipe to its end and reaps
// the child before the next. Nothing else: no digest, no generator, no time
// limit.
//
// Both sides read the same file, so they start the same children. A line in
// any but the plain form is refused (status 2) before anything is started,
// so that the reference can never quietly start something other than what
// seedwell starts. The children are started with posix_spawn, or with vfork
// and only async-signal-safe calls in the child (-s vfork); the two cost
// differently (the C library's posix_spawn resets every signal's disposition
// in the child), so the benchmark starts them as seedwell does.
//
// Usage: spawn_reference [-s posix_spawn|vfork] command-file
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int MAX_ARGS = 10;
constexpr char blanks[] = " \t\n";

[[noreturn]] void fail(const char* what, int error) {
    std::fprintf(stderr, "spawn_reference: %s: %s\n", what, std::strerror(error));
    std::exit(1);
}

[[noreturn]] void refuse(const char* path, int line_number, const char* why) {
    std::fprintf(stderr, "spawn_reference: %s line %d: %s\n", path, line_number, why);
    std::exit(2);
}

// The next blank-separated word at *cursor, terminated in place; null when
// only blanks are left.
char* next_word(char** cursor) {
    char* word = *cursor + std::strspn(*cursor, blanks);
    if (*word == '\0') {
        *cursor = word;
        return nullptr;
    }
    char* end = word + std::strcspn(word, blanks);
    *cursor = *end == '\0' ? end : end + 1;
    *end = '\0';
    return word;
}

struct Command {
    char* path;
    char* args[MAX_ARGS + 1];
};

// Reads line as `"word..." path estimate`. Returns false for a line to skip
// (blank, comment, a path beginning with "undef"); refuses any other form.
bool parse_line(char* line, const char* file, int line_number, Command* command) {
    char* cursor = line + std::strspn(line, blanks);
    if (*cursor == '\0' || *cursor == '#') {
        return false;
    }
    if (*cursor != '"') {
        refuse(file, line_number, "no command string");
    }
    char* words = cursor + 1;
    char* close_quote = std::strchr(words, '"');
    if (close_quote == nullptr) {
        refuse(file, line_number, "unterminated command string");
    }
    *close_quote = '\0';
    char* rest = close_quote + 1;
    command->path = next_word(&rest);
    char* estimate = next_word(&rest);
    if (command->path == nullptr || estimate == nullptr || next_word(&rest) != nullptr) {
        refuse(file, line_number, "not a path and an estimate after the command string");
    }
    if (std::strncmp(command->path, "undef", 5) == 0) {
        return false;
    }
    int count = 0;
    while (char* word = next_word(&words)) {
        if (count == MAX_ARGS) {
            refuse(file, line_number, "more than ten words");
        }
        command->args[count++] = word;
    }
    if (count == 0) {
        refuse(file, line_number, "empty command string");
    }
    command->args[count] = nullptr;
    return true;
}

// The vfork child: only async-signal-safe calls, on the parent's memory.
[[noreturn]] void exec_child(const Command& command, int null_fd, int pipe_write) {
    setpgid(0, 0);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(null_fd, 0);
    dup2(pipe_write, 1);
    dup2(pipe_write, 2);
    execv(command.path, command.args);
    _exit(127);
}

// Starts command on a pipe, with posix_spawn and attributes, or with vfork
// when attributes is null. Returns the child and the pipe's read end.
pid_t start(const Command& command, int null_fd, const posix_spawnattr_t* attributes,
            int* pipe_read) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == -1) {
        fail("pipe", errno);
    }
    pid_t child;
    if (attributes == nullptr) {
        child = vfork();
        if (child == 0) {
            exec_child(command, null_fd, fds[1]);
        }
        if (child == -1) {
            fail("vfork", errno);
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        int error = posix_spawn(&child, command.path, &actions, attributes, command.args, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            fail(command.path, error);
        }
    }
    close(fds[1]);
    *pipe_read = fds[0];
    return child;
}

void run(const Command& command, int null_fd, const posix_spawnattr_t* attributes) {
    int pipe_read;
    pid_t child = start(command, null_fd, attributes, &pipe_read);

    char buffer[8192];
    ssize_t n;
    while ((n = read(pipe_read, buffer, sizeof buffer)) != 0) {
        if (n == -1 && errno != EINTR) {
            fail("read", errno);
        }
    }
    close(pipe_read);
    int status;
    while (waitpid(child, &status, 0) == -1) {
        if (errno != EINTR) {
            fail("waitpid", errno);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool use_vfork = false;
    if (argc == 4 && std::strcmp(argv[1], "-s") == 0 &&
        (std::strcmp(argv[2], "vfork") == 0 || std::strcmp(argv[2], "posix_spawn") == 0)) {
        use_vfork = std::strcmp(argv[2], "vfork") == 0;
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "Usage: spawn_reference [-s posix_spawn|vfork] command-file\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "r");
    if (file == nullptr) {
        fail(argv[1], errno);
    }
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd == -1) {
        fail("/dev/null", errno);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The whole file is read once before anything is started, so that a
    // refused line leaves no run half done.
    for (bool starting : {false, true}) {
        std::rewind(file);
        char line[1024];
        int line_number = 0;
        while (std::fgets(line, sizeof line, file) != nullptr) {
            line_number++;
            Command command;
            if (parse_line(line, argv[1], line_number, &command) && starting) {
                run(command, null_fd, use_vfork ? nullptr : &attributes);
            }
        }
        if (std::ferror(file)) {
            fail(argv[1], errno);
        }
    }
    std::fclose(file);
    return 0;
}
