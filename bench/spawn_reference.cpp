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
// Both sides read the same file with the same line parser (the command
// file's, parse_command_line), so they start the same children. A line that
// the parser rejects or cuts, or one without a word to run, is refused
// (status 2) before anything is started, so that the benchmark only ever
// times files whose every command both sides start in full. The children are started with
// posix_spawn, or with vfork and only async-signal-safe calls in the child (-s vfork); the two cost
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

#include "entropy/command_file.h"

namespace {

[[noreturn]] void fail(const char* what, int error) {
    std::fprintf(stderr, "spawn_reference: %s: %s\n", what, std::strerror(error));
    std::exit(1);
}

[[noreturn]] void refuse(const char* path, int line_number, const char* why) {
    std::fprintf(stderr, "spawn_reference: %s line %d: %s\n", path, line_number, why);
    std::exit(2);
}

using entropy::EntropyCommand;

// Reads line as the command file's parser does. Returns false for a line
// to skip (blank, comment, an undefined program); refuses any line that is
// not a whole command.
bool parse_line(char* line, const char* file, int line_number, EntropyCommand* command) {
    *command = EntropyCommand{};
    switch (entropy::parse_command_line(line, file, line_number, command, nullptr)) {
    case entropy::LINE_SKIPPED:
        return false;
    case entropy::LINE_REJECTED:
        refuse(file, line_number, "not a command line");
    case entropy::LINE_CUT:
        refuse(file, line_number, "more words than a command may have");
    case entropy::LINE_ACCEPTED:
        break;
    }
    if (command->args[0] == nullptr) {
        refuse(file, line_number, "empty command string");
    }
    return true;
}

// Frees the texts that the parser gave command.
void release(EntropyCommand& command) {
    std::free(command.command_string);
    std::free(command.path);
    for (char* arg : command.args) {
        std::free(arg);
    }
}

// The vfork child: only async-signal-safe calls, on the parent's memory.
[[noreturn]] void exec_child(const EntropyCommand& command, int null_fd, int pipe_write) {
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
pid_t start(const EntropyCommand& command, int null_fd, const posix_spawnattr_t* attributes,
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

void run(const EntropyCommand& command, int null_fd, const posix_spawnattr_t* attributes) {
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
            EntropyCommand command;
            if (parse_line(line, argv[1], line_number, &command)) {
                if (starting) {
                    run(command, null_fd, use_vfork ? nullptr : &attributes);
                }
                release(command);
            }
        }
        if (std::ferror(file)) {
            fail(argv[1], errno);
        }
    }
    std::fclose(file);
    return 0;
}
