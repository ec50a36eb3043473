// SPDX-License-Identifier: ISC
// The helper runs inside whatever program asked OpenSSL for random bytes,
// so nothing here may disturb that program: no signal disposition or mask
// is changed, every descriptor of ours is close-on-exec, only our own child
// is waited for, and the waits are bounded on the monotonic clock and made
// with poll, which has no limit on descriptor numbers.
#include "helper_run.h"

#include <errno.h>
#include <fcntl.h>
#include <paths.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace provider {
namespace {

// After SIGTERM, the helper has this long to end its own command and exit
// before its group is killed.
constexpr int TERM_GRACE_MSEC = 1000;

long long monotonic_msec() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int msec_left(long long deadline) {
    long long left = deadline - monotonic_msec();
    return left > 0 ? static_cast<int>(left) : 0;
}

void sleep_msec(int msec) {
    struct timespec pause = {0, msec * 1000000L};
    nanosleep(&pause, nullptr);
}

void close_fd(int* fd) {
    if (*fd != -1) {
        close(*fd);
        *fd = -1;
    }
}

// Moves fd to a number above the standard descriptors, close-on-exec, so
// that the child's redirections can never overwrite one pipe end with
// another when the host program runs with a standard descriptor closed.
int above_standard(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// A pipe whose ends are both close-on-exec and above the standard
// descriptors, with a non-blocking read end for the poll loop; the child
// writes to its end in the ordinary blocking way (on Linux the mark lives
// on each end's own open file).
bool make_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    ends[0] = above_standard(ends[0]);
    ends[1] = above_standard(ends[1]);
    if (ends[0] == -1 || ends[1] == -1 || fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
        int saved = errno;
        close_fd(&ends[0]);
        close_fd(&ends[1]);
        errno = saved;
        return false;
    }
    return true;
}

// The helper's environment, as a vector that the caller frees (the texts
// stay the environment's or are static). Null on ENOMEM.
//
// A host program in secure-execution mode (setuid, setgid, file
// capabilities) was started by someone with fewer rights, whose
// environment would choose the helper's command file, home and driver: it
// gets nothing of it, only the mark and the standard PATH. No LANG, LC_ALL
// or TZ is needed: without them programs run in the POSIX locale and the
// system's time zone, which their caller cannot steer. Any other host
// program hands the helper its own environment, which names the helper's
// files as the host's user chose them, with the mark set in it.
char** helper_environment() {
    static constexpr char MARK_ENTRY[] = "SEEDWELL_PROVIDER_HELPER=1";
    static constexpr char PATH_ENTRY[] = "PATH=" _PATH_STDPATH;
    static_assert(sizeof MARK_ENTRY > sizeof HELPER_MARK &&
                  MARK_ENTRY[sizeof HELPER_MARK - 1] == '=');
    if (getauxval(AT_SECURE) != 0) {
        char** env = static_cast<char**>(calloc(3, sizeof(char*)));
        if (env != nullptr) {
            env[0] = const_cast<char*>(MARK_ENTRY);
            env[1] = const_cast<char*>(PATH_ENTRY);
        }
        return env;
    }
    size_t count = 0;
    while (environ[count] != nullptr) {
        count++;
    }
    char** env = static_cast<char**>(calloc(count + 2, sizeof(char*)));
    if (env == nullptr) {
        return nullptr;
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; i++) {
        if (strncmp(environ[i], MARK_ENTRY, sizeof HELPER_MARK) != 0) {
            env[kept++] = environ[i];
        }
    }
    env[kept] = const_cast<char*>(MARK_ENTRY);
    return env;
}

// Starts program with its output on out_end and its errors on err_end.
// Returns 0 with *pid set, or an error number.
int start_helper(const char* program, size_t n, int out_end, int err_end, pid_t* pid) {
    char count[24];
    snprintf(count, sizeof count, "%zu", n);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("-X"), const_cast<char*>("-b"),
                    count, nullptr};

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    int error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        return error;
    }
    error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        posix_spawnattr_destroy(&attributes);
        return error;
    }
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    char** env = helper_environment();
    if (env == nullptr) {
        error = ENOMEM;
    }
    // A session of its own makes the helper the leader of a new process
    // group, which the timeout ends as one, and leaves it no controlling
    // terminal: the host's terminal can neither stop it nor be reached by
    // what it starts.
    if (error == 0) {
        error = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    }
    if (error == 0) {
        error = posix_spawnattr_setsigmask(&attributes, &empty);
    }
    if (error == 0) {
        error = posix_spawnattr_setsigdefault(&attributes, &all);
    }
    // The host's working directory is no business of the helper's, and
    // could keep a file system that the host is done with in use.
    if (error == 0) {
        error = posix_spawn_file_actions_addchdir_np(&actions, "/");
    }
    if (error == 0) {
        error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(&actions, out_end, STDOUT_FILENO);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(&actions, err_end, STDERR_FILENO);
    }
    // Descriptors that the host program left inheritable are its own
    // business, not the helper's.
    if (error == 0) {
        error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    }
    if (error == 0) {
        error = posix_spawn(pid, program, &actions, &attributes, argv, env);
    }
    free(env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

// Keeps the last line of the helper's standard error in run->message.
struct ErrorTail {
    char line[sizeof HelperRun::message];
    size_t length;
    bool line_ended;
};

void keep_error_text(ErrorTail* tail, const char* data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        char c = data[i];
        if (c == '\n' || c == '\r') {
            tail->line_ended = tail->length > 0;
            continue;
        }
        if (tail->line_ended) {
            tail->length = 0;
            tail->line_ended = false;
        }
        if (tail->length + 1 < sizeof tail->line) {
            tail->line[tail->length++] = (c >= 0x20 && c < 0x7f) ? c : '?';
        }
    }
}

// How reading the helper's output ended.
struct Reading {
    size_t received;
    bool output_ended;  // end of file on standard output
    bool too_long;      // a byte beyond the n asked for arrived
    int error;          // errno of a failed poll or read, else 0
};

// Reads the child's output into out until it ends on both pipes, something
// is wrong with it, or the deadline passes.
Reading read_output(int* out_fd, int* err_fd, unsigned char* out, size_t n, long long deadline,
                    ErrorTail* tail) {
    Reading reading = {0, false, false, 0};
    while (*out_fd != -1 || *err_fd != -1) {
        int left = msec_left(deadline);
        if (left == 0) {
            break;
        }
        struct pollfd fds[2] = {{*out_fd, POLLIN, 0}, {*err_fd, POLLIN, 0}};
        int ready = poll(fds, 2, left);
        if (ready == -1 && errno != EINTR) {
            reading.error = errno;
            break;
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            // One byte of room beyond n shows a helper that writes too much.
            unsigned char extra;
            unsigned char* into = reading.received < n ? out + reading.received : &extra;
            size_t room = reading.received < n ? n - reading.received : 1;
            ssize_t got = read(*out_fd, into, room);
            if (got > 0 && into == &extra) {
                reading.too_long = true;
                break;
            }
            if (got > 0) {
                reading.received += static_cast<size_t>(got);
            } else if (got == 0) {
                reading.output_ended = true;
                close_fd(out_fd);
            } else if (errno != EINTR && errno != EAGAIN) {
                reading.error = errno;
                break;
            }
        }
        if (fds[1].revents != 0) {
            char text[256];
            ssize_t got = read(*err_fd, text, sizeof text);
            if (got > 0) {
                keep_error_text(tail, text, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close_fd(err_fd);
            }
        }
    }
    return reading;
}

// What is known of the child. An ended child is left unreaped (waitid's
// WNOWAIT) until its group has been dealt with: while it is a zombie, its
// process id, which is also its group's id, cannot be taken by another.
enum class Child {
    RUNNING,
    ENDED,  // a zombie, ours to reap
    GONE,   // reaped by the system: the host program ignores SIGCHLD
};

Child child_state(pid_t pid, int options) {
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options) == 0) {
            return info.si_pid == pid ? Child::ENDED : Child::RUNNING;
        }
        if (errno != EINTR) {
            return Child::GONE;
        }
    }
}

// Waits for the child to end until the deadline, without blocking past it.
Child wait_until(pid_t pid, long long deadline) {
    int pause = 1;
    for (;;) {
        Child state = child_state(pid, WNOHANG);
        int left = msec_left(deadline);
        if (state != Child::RUNNING || left == 0) {
            return state;
        }
        sleep_msec(pause < left ? pause : left);
        pause = pause < 16 ? pause * 2 : pause;
    }
}

// Ends the running child: SIGTERM to its group, which the helper answers by
// ending its own command, then SIGKILL once the grace has passed.
Child end_child(pid_t pid) {
    kill(-pid, SIGTERM);
    Child state = wait_until(pid, monotonic_msec() + TERM_GRACE_MSEC);
    if (state == Child::RUNNING) {
        kill(-pid, SIGKILL);
        state = child_state(pid, 0);
    }
    return state;
}

// Kills whatever the ended child left in its group, then reaps the child
// where it is ours to reap. Returns its wait status, 0 where the system
// reaped it. The group's id is the child's: a zombie keeps it from being
// taken; after the system's reaping, the group keeps it while anything is
// left in it, and an emptied one is handed out again only once the kernel
// has gone round every other process id, far longer than the moments
// since the child ended.
int end_group(pid_t pid, Child state) {
    kill(-pid, SIGKILL);
    int status = 0;
    while (state == Child::ENDED && waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    return status;
}

// Makes the helper's two pipes and starts it on their write ends, which
// are closed here whatever happens. 0 with *pid and the read ends in
// out_fd and err_fd, or an error number with nothing left open.
int start_with_pipes(const char* program, size_t n, int* out_fd, int* err_fd, pid_t* pid) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int error = 0;
    if (!make_pipe(out_pipe) || !make_pipe(err_pipe)) {
        error = errno;
    } else {
        error = start_helper(program, n, out_pipe[1], err_pipe[1], pid);
    }
    close_fd(&out_pipe[1]);
    close_fd(&err_pipe[1]);
    if (error != 0) {
        close_fd(&out_pipe[0]);
        close_fd(&err_pipe[0]);
    }
    *out_fd = out_pipe[0];
    *err_fd = err_pipe[0];
    return error;
}

// How the run ended, from how its reading ended and what became of the
// child; the first fault found names it.
void judge_run(const Reading& reading, bool timed_out, Child state, int status, size_t n,
               HelperRun* run) {
    run->received = reading.received;
    if (reading.too_long) {
        run->end = HelperEnd::LONG_OUTPUT;
    } else if (reading.error != 0) {
        run->end = HelperEnd::READ_FAILED;
        run->error = reading.error;
    } else if (timed_out) {
        run->end = HelperEnd::TIMED_OUT;
    } else if (state == Child::ENDED && WIFSIGNALED(status)) {
        run->end = HelperEnd::SIGNALLED;
        run->detail = WTERMSIG(status);
    } else if (state == Child::ENDED && WEXITSTATUS(status) != 0) {
        run->end = HelperEnd::EXIT_STATUS;
        run->detail = WEXITSTATUS(status);
    } else if (reading.received < n) {
        run->end = HelperEnd::SHORT_OUTPUT;
    } else {
        run->end = HelperEnd::OK;
    }
}

}  // namespace

HelperRun run_helper(const char* program, unsigned char* out, size_t n, int timeout_msec) {
    HelperRun run = {};
    long long deadline = monotonic_msec() + timeout_msec;
    int out_fd = -1;
    int err_fd = -1;
    pid_t pid = -1;
    int error = start_with_pipes(program, n, &out_fd, &err_fd, &pid);
    if (error != 0) {
        run.end = HelperEnd::START_FAILED;
        run.error = error;
        return run;
    }

    ErrorTail tail = {};
    Reading reading = read_output(&out_fd, &err_fd, out, n, deadline, &tail);
    close_fd(&out_fd);
    close_fd(&err_fd);
    // Output that ended whole leaves the helper the rest of the bound to
    // exit; anything else ends it now.
    bool complete = reading.output_ended && !reading.too_long && reading.error == 0;
    Child state = complete ? wait_until(pid, deadline) : Child::RUNNING;
    bool timed_out = !reading.too_long && reading.error == 0 && state == Child::RUNNING;
    if (state == Child::RUNNING) {
        state = end_child(pid);
    }
    int status = end_group(pid, state);

    memcpy(run.message, tail.line, tail.length);
    run.message[tail.length] = '\0';
    judge_run(reading, timed_out, state, status, n, &run);
    return run;
}

}  // namespace provider
