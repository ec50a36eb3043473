// SPDX-License-Identifier: ISC
#include "entropy/command_runner.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sched.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "entropy/system_calls.h"
#include "entropy/system_stir.h"
#include "portability/file_calls.h"
#include "portability/select.h"
#include "support/log.h"

namespace entropy {

int dev_null_fd = -1;

namespace {

constexpr int DIGEST_LENGTH = 20;
constexpr std::size_t READ_BUFFER_SIZE = 8192;
constexpr double MAX_COMMAND_CREDIT = 20.0;
constexpr int FAILURE_PENALTY = 128;

// The wait status as the C runtime encodes it: the low seven bits hold the
// signal that ended the child, 0 for a normal exit, 127 for a stopped one.
constexpr int STATUS_SIGNAL_MASK = 0x7f;
constexpr int STATUS_STOPPED = 0x7f;

[[noreturn]] void hash_failed() {
    support::log_fatal("Couldn't compute SHA-1 digest of command output");
}

void stir(const void* value, int length) { sys::rand_add(value, length, 0.0); }

std::int64_t monotonic_usec() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Gives the child child_end_grace_msec to end, then kills it with SIGKILL,
// so that no child can hold up the run. What is left of the child's process
// group (what the command started and left running) is killed before the
// child is reaped, while the unreaped child keeps the group's id from being
// given to anyone else. Returns waitpid's result with the status in *status;
// *killed tells whether the child had to be killed.
pid_t reap_child(pid_t child, int* status, bool* killed) {
    // A child usually ends some microseconds after closing its output, so
    // for the first millisecond the checks only yield the processor; after
    // that they sleep a millisecond each. The monotonic clock bounds the
    // grace, so a clock set back cannot stretch it.
    constexpr std::int64_t YIELDING_USEC = 1000;
    constexpr long PAUSE_NSEC = 1000000;
    std::int64_t start = monotonic_usec();
    bool unreaped_child = false;
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        int watched = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
        if (watched == -1 && errno == EINTR) {
            continue;
        }
        if (watched == -1) {
            break;  // not a child of ours to watch; the reap reports it
        }
        unreaped_child = true;
        if (info.si_pid != 0) {
            break;
        }
        std::int64_t waited = monotonic_usec() - start;
        if (waited >= child_end_grace_msec * 1000) {
            kill(child, SIGKILL);
            *killed = true;
            break;
        }
        if (waited < YIELDING_USEC) {
            sched_yield();
        } else {
            struct timespec pause = {0, PAUSE_NSEC};
            nanosleep(&pause, nullptr);
        }
    }
    if (unreaped_child) {
        kill(-child, SIGKILL);
    }
    pid_t result;
    do {
        result = sys::waitpid(child, status, 0);
    } while (result == -1 && errno == EINTR);
    return result;
}

void report_end(CommandRun* run, RunEnd end, int detail) {
    if (run != nullptr) {
        run->end = end;
        run->detail = detail;
    }
}

// Judges a reaped run by its wait status, logs the judgement and updates
// the back-off. *detail receives the exit status or the signal.
RunEnd judge_run(EntropyCommand* record, int status, bool timed_out, int* detail) {
    if (timed_out) {
        support::log_debug2("Command '%s' timed out", record->command_string);
        record->penalty = record->penalty > INT_MAX / 2 ? INT_MAX : record->penalty * 2;
        record->badness = record->penalty;
        return RUN_TIMED_OUT;
    }
    RunEnd end;
    int signal_number = status & STATUS_SIGNAL_MASK;
    if (signal_number == 0) {
        *detail = (status >> 8) & 0xff;
        if (*detail == 0) {
            return RUN_ENDED_WELL;
        }
        support::log_debug2("Command '%s' exit status was %d", record->command_string, *detail);
        end = RUN_EXIT_STATUS;
    } else if (signal_number == STATUS_STOPPED) {
        return RUN_STOPPED;
    } else {
        *detail = signal_number;
        support::log_debug2("Command '%s' returned on uncaught signal %d !", record->command_string,
                            signal_number);
        end = RUN_SIGNAL;
    }
    record->penalty = FAILURE_PENALTY;
    record->badness = FAILURE_PENALTY;
    return end;
}

}  // namespace

double run_entropy_command(EntropyCommand* record, unsigned char digest[20], CommandRun* run) {
    support::log_debug3("Reading output from '%s'", record->command_string);

    if (dev_null_fd == -1) {
        dev_null_fd = portability::unix_open("/dev/null", O_RDWR);
        if (dev_null_fd == -1) {
            support::log_fatal("Couldn't open /dev/null: %s", std::strerror(errno));
        }
    }

    // The digest is set up before anything is started, so that its failure
    // leaves nothing behind.
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    if (sha == nullptr || EVP_DigestInit_ex(sha, EVP_sha1(), nullptr) != 1) {
        hash_failed();
    }

    int pipe_fds[2];
    if (portability::unix_pipe(pipe_fds) == -1) {
        support::log_fatal("Couldn't open pipe: %s", std::strerror(errno));
    }

    std::int64_t started_usec = monotonic_usec();
    TimeOfDay start = time_of_day();
    pid_t child = sys::start_child(record, pipe_fds[0], pipe_fds[1]);
    if (child == -1) {
        int fork_errno = errno;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        support::log_fatal("Couldn't fork: %s", std::strerror(fork_errno));
    }

    std::int32_t child_value = child;
    stir(&child_value, sizeof child_value);
    close(pipe_fds[1]);

    unsigned char buffer[READ_BUFFER_SIZE];
    int total = 0;
    bool aborted = false;
    bool at_end = false;
    int elapsed = 0;
    while (!aborted && !at_end) {
        elapsed = elapsed_msec(start, time_of_day());
        if (elapsed >= command_time_limit_msec) {
            aborted = true;
            break;
        }
        int remaining = command_time_limit_msec - elapsed;
        // A clock set back must not stretch one wait beyond the whole limit.
        if (remaining > command_time_limit_msec) {
            remaining = command_time_limit_msec;
        }

        fd_set readable;
        FD_ZERO(&readable);
        // A read end beyond the set's capacity stays out of the set, and
        // unix_select refuses the count.
        if (pipe_fds[0] < portability::SELECT_SET_CAPACITY) {
            FD_SET(pipe_fds[0], &readable);
        }
        struct timeval timeout = {remaining / 1000, (remaining % 1000) * 1000};
        int ready =
            portability::unix_select(pipe_fds[0] + 1, &readable, nullptr, nullptr, &timeout);
        int select_errno = errno;
        TimeOfDay left = {static_cast<std::int32_t>(timeout.tv_sec),
                          static_cast<std::int32_t>(timeout.tv_usec)};
        stir(&left, sizeof left);

        if (ready == 0) {
            kill(child, SIGINT);
            aborted = true;
        } else if (ready == 1) {
            ssize_t count;
            do {
                count = read(pipe_fds[0], buffer, sizeof buffer);
            } while (count == -1 && errno == EINTR);
            std::int32_t count_value = static_cast<std::int32_t>(count);
            stir(&count_value, sizeof count_value);
            if (count == -1) {
                aborted = true;
            } else if (count == 0) {
                at_end = true;
            } else {
                if (run != nullptr && run->output != nullptr) {
                    run->output(run->context, buffer, static_cast<std::size_t>(count));
                }
                if (EVP_DigestUpdate(sha, buffer, static_cast<std::size_t>(count)) != 1) {
                    hash_failed();
                }
                total += static_cast<int>(count);
            }
        } else {
            support::log_debug1("Command '%s': select() failed: %s", record->command_string,
                                std::strerror(select_errno));
            aborted = true;
        }
    }

    unsigned int digest_length = 0;
    if (EVP_DigestFinal_ex(sha, digest, &digest_length) != 1 || digest_length != DIGEST_LENGTH) {
        hash_failed();
    }
    EVP_MD_CTX_free(sha);
    close(pipe_fds[0]);
    support::log_debug3("Time elapsed: %d msec", elapsed);

    int status = 0;
    bool killed = false;
    pid_t reaped = reap_child(child, &status, &killed);
    int wait_errno = errno;
    if (run != nullptr) {
        run->bytes = total;
        run->wall_msec = static_cast<double>(monotonic_usec() - started_usec) / 1000.0;
    }
    if (reaped == -1) {
        support::log_error("Couldn't wait for child '%s' completion: %s", record->command_string,
                           std::strerror(wait_errno));
        report_end(run, RUN_WAIT_FAILED, 0);
        return 0.0;
    }
    std::int32_t status_value = status;
    stir(&status_value, sizeof status_value);

    int detail = 0;
    RunEnd end = judge_run(record, status, aborted || killed, &detail);
    report_end(run, end, detail);
    return end == RUN_ENDED_WELL || end == RUN_TIMED_OUT ? total : 0.0;
}

double seed_from_programs() {
    double estimate = 0.0;
    if (entropy_commands == nullptr) {
        return estimate;
    }
    for (EntropyCommand* record = entropy_commands; record->path != nullptr; ++record) {
        if (record->badness != 0) {
            support::log_debug2("Command '%s' disabled (badness %d)", record->command_string,
                                record->badness);
            record->badness--;
            continue;
        }
        unsigned char digest[DIGEST_LENGTH];
        double credit = run_entropy_command(record, digest, nullptr) * record->estimate;
        if (credit > MAX_COMMAND_CREDIT) {
            credit = MAX_COMMAND_CREDIT;
        }
        sys::rand_add(digest, DIGEST_LENGTH, credit);
        support::log_debug3("Got %0.2f bytes of entropy from '%s'", credit, record->command_string);
        estimate += credit;
        estimate += stir_time_of_day(0.05);
        estimate += stir_cpu_clock(0.05);
    }
    return estimate;
}

}  // namespace entropy
