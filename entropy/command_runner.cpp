// SPDX-License-Identifier: ISC
#include "entropy/command_runner.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

#include <openssl/evp.h>

#include "entropy/process_policy.h"
#include "entropy/seed_pool.h"
#include "entropy/system_calls.h"
#include "entropy/system_stir.h"
#include "support/log.h"
#include "support/stored_double.h"

namespace entropy {

int dev_null_fd = -1;

namespace {

// A read's buffer lives on the stack, which is kept to a few KiB.
constexpr std::size_t READ_BUFFER_SIZE = 4096;
constexpr int FAILURE_PENALTY = 128;
constexpr int EXEC_FAILURE_STATUS = 255;
// Credits of the two clocks stirred in after each command.
constexpr double CLOCK_CREDIT = 0.05;

// The wait status as the C runtime encodes it: the low seven bits hold the
// signal that ended the child, 0 for a normal exit, 127 for a stopped one.
constexpr int STATUS_SIGNAL_MASK = 0x7f;
constexpr int STATUS_STOPPED = 0x7f;

[[noreturn]] void hash_failed() {
    support::log_fatal("Couldn't compute SHA-1 digest of command output");
}

// The runner's small inputs, gathered to be handed to the generator in one
// call: each call costs more than the few bytes it adds, in the seed
// source's pool and, once the generator is made, as a reseed. The credit is
// the sum of the credits of what it holds.
struct Gathered {
    unsigned char bytes[512];
    int length;
    double credit;
};

void hand_over(Gathered& gathered) {
    if (gathered.length > 0) {
        stir(gathered.bytes, gathered.length, gathered.credit);
    }
    gathered.length = 0;
    gathered.credit = 0.0;
}

// Adds a value to what is gathered, first handing over what is there when
// the value does not fit beside it.
void gather(Gathered& gathered, const void* value, int length, double credit) {
    if (length > static_cast<int>(sizeof gathered.bytes) - gathered.length) {
        hand_over(gathered);
    }
    std::memcpy(gathered.bytes + gathered.length, value, static_cast<std::size_t>(length));
    gathered.length += length;
    gathered.credit += credit;
}

void gather_int(Gathered& gathered, std::int32_t value) {
    gather(gathered, &value, sizeof value, 0.0);
}

// One run of a command, from its start through its reading to its reap.
struct Running {
    EntropyCommand* record;
    CommandRun* run;
    Gathered* gathered;
    int pipe_read;
    pid_t child;  // 0 when the program could not be executed
    TimeOfDay start;
    std::int64_t start_usec;
    EVP_MD_CTX* sha;
    int total;
    bool aborted;
    int elapsed;  // at the start of the reading's last turn
};

// Starts the command's child on the null device and the write end of the
// pipe, then closes that end here. A program that cannot be executed leaves
// the message its child would have logged in the pipe and no child.
void start_command(Running& running, int pipe_write) {
    EntropyCommand* record = running.record;
    sigset_t previous;
    hold_ending_signals(&previous);
    running.start_usec = sys::monotonic_usec();
    running.start = time_of_day();
    pid_t child = 0;
    // The pipe and the null device are close-on-exec: the child keeps only
    // its copies on 0, 1 and 2, and has nothing else to close.
    int started =
        sys::start_child(record->path, record->args, dev_null_fd, pipe_write, nullptr, 0, &child);
    int start_errno = errno;
    running.child = started == 0 ? child : 0;
    set_running_child(running.child);
    release_ending_signals(&previous);

    if (started == START_NO_PROCESS) {
        sys::close(running.pipe_read);
        sys::close(pipe_write);
        support::log_fatal("Couldn't fork: %s", std::strerror(start_errno));
    }
    if (started == START_NO_PROGRAM) {
        // The platform reports the failed exec to the parent; the message
        // goes where the child's standard error went, to be read and hashed
        // with the rest of the output.
        support::log_to(pipe_write, support::DEBUG1, "(child) Couldn't exec '%s': %s",
                        record->command_string, std::strerror(start_errno));
    }
    gather_int(*running.gathered, running.child);
    sys::close(pipe_write);
}

// Takes what one read brought; false once the reading is over.
bool take_read(Running& running, const unsigned char* buffer, ssize_t count) {
    gather_int(*running.gathered, static_cast<std::int32_t>(count));
    if (count == -1) {
        running.aborted = true;
        return false;
    }
    if (count == 0) {
        return false;
    }
    if (running.run != nullptr && running.run->output != nullptr) {
        running.run->output(running.run->context, buffer, static_cast<std::size_t>(count));
    }
    if (EVP_DigestUpdate(running.sha, buffer, static_cast<std::size_t>(count)) != 1) {
        hash_failed();
    }
    running.total += static_cast<int>(count);
    return true;
}

// Reads and hashes the child's output until its end, for at most
// command_time_limit_msec from the start; a wait that runs out interrupts
// the child.
void read_output(Running& running) {
    unsigned char buffer[READ_BUFFER_SIZE];
    for (;;) {
        running.elapsed = elapsed_msec(running.start, time_of_day());
        // The time of day counts, and so does the monotonic clock: a clock
        // set back would otherwise keep a command that writes without pause
        // reading for as long as the clock was set back.
        const auto steady_elapsed =
            static_cast<int>((sys::monotonic_usec() - running.start_usec) / 1000);
        const int elapsed = std::max(running.elapsed, steady_elapsed);
        if (elapsed >= command_time_limit_msec) {
            running.aborted = true;
            return;
        }
        const int remaining = command_time_limit_msec - elapsed;
        struct timeval timeout = {remaining / 1000, (remaining % 1000) * 1000};
        int ready = sys::wait_readable(running.pipe_read, &timeout);
        int wait_errno = errno;
        TimeOfDay left = {static_cast<std::int32_t>(timeout.tv_sec),
                          static_cast<std::int32_t>(timeout.tv_usec)};
        gather(*running.gathered, &left, sizeof left, 0.0);

        if (ready == 0) {
            if (running.child > 0) {
                sys::kill(running.child, SIGINT);
            }
            running.aborted = true;
            return;
        }
        if (ready != 1) {
            support::log_debug1("Command '%s': select() failed: %s", running.record->command_string,
                                std::strerror(wait_errno));
            running.aborted = true;
            return;
        }
        ssize_t count;
        do {
            count = sys::read(running.pipe_read, buffer, sizeof buffer);
        } while (count == -1 && errno == EINTR);
        if (!take_read(running, buffer, count)) {
            return;
        }
    }
}

// Gives the child CHILD_END_GRACE_MSEC to end, then kills it with SIGKILL,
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
    std::int64_t start = sys::monotonic_usec();
    int ended;
    while ((ended = sys::child_ended(child)) == 0) {
        std::int64_t waited = sys::monotonic_usec() - start;
        if (waited >= CHILD_END_GRACE_MSEC * 1000) {
            sys::kill(child, SIGKILL);
            *killed = true;
            break;
        }
        if (waited < YIELDING_USEC) {
            sys::sched_yield();
        } else {
            struct timespec pause = {0, PAUSE_NSEC};
            sys::nanosleep(&pause, nullptr);
        }
    }
    // -1: not a child of ours to watch; the reap reports it.
    if (ended != -1) {
        sys::kill(-child, SIGKILL);
    }
    sigset_t previous;
    hold_ending_signals(&previous);
    pid_t result;
    do {
        result = sys::waitpid(child, status, 0);
    } while (result == -1 && errno == EINTR);
    int wait_errno = errno;
    set_running_child(0);
    release_ending_signals(&previous);
    errno = wait_errno;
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

// Sets up what a run needs before anything is started: the null device,
// once per process, the digest, so that its failure leaves nothing behind,
// and the pipe. Returns the pipe's write end.
int prepare_command(Running& running) {
    if (dev_null_fd == -1) {
        dev_null_fd = sys::open_unix("/dev/null", O_RDWR | O_CLOEXEC);
        if (dev_null_fd == -1) {
            support::log_fatal("Couldn't open /dev/null: %s", std::strerror(errno));
        }
    }
    running.sha = EVP_MD_CTX_new();
    if (running.sha == nullptr || EVP_DigestInit_ex(running.sha, EVP_sha1(), nullptr) != 1) {
        hash_failed();
    }
    int pipe_fds[2];
    if (sys::pipe(pipe_fds) == -1) {
        support::log_fatal("Couldn't open pipe: %s", std::strerror(errno));
    }
    running.pipe_read = pipe_fds[0];
    return pipe_fds[1];
}

// Ends the reading: the digest into digest and the read end closed, so that
// a child still writing meets a broken pipe.
void end_reading(Running& running, unsigned char digest[COMMAND_DIGEST_LENGTH]) {
    unsigned int digest_length = 0;
    if (EVP_DigestFinal_ex(running.sha, digest, &digest_length) != 1 ||
        digest_length != COMMAND_DIGEST_LENGTH) {
        hash_failed();
    }
    EVP_MD_CTX_free(running.sha);
    sys::close(running.pipe_read);
    support::log_debug3("Time elapsed: %d msec", running.elapsed);
}

// Reaps the child and judges the run. Returns the bytes read for a run that
// ended well or timed out, 0.0 otherwise.
double finish_command(Running& running) {
    CommandRun* run = running.run;
    // A program that could not be executed ended as its child would have.
    int status = EXEC_FAILURE_STATUS << 8;
    bool killed = false;
    pid_t reaped = running.child > 0 ? reap_child(running.child, &status, &killed) : 0;
    int wait_errno = errno;
    if (run != nullptr) {
        run->bytes = running.total;
        run->wall_msec = static_cast<double>(sys::monotonic_usec() - running.start_usec) / 1000.0;
    }
    if (reaped == -1) {
        support::log_error("Couldn't wait for child '%s' completion: %s",
                           running.record->command_string, std::strerror(wait_errno));
        report_end(run, RUN_WAIT_FAILED, 0);
        return 0.0;
    }
    gather_int(*running.gathered, status);

    int detail = 0;
    RunEnd end = judge_run(running.record, status, running.aborted || killed, &detail);
    report_end(run, end, detail);
    return end == RUN_ENDED_WELL || end == RUN_TIMED_OUT ? running.total : 0.0;
}

// Runs one command as run_entropy_command does, gathering its small inputs
// for the generator instead of handing them over.
double run_command(EntropyCommand* record, unsigned char digest[COMMAND_DIGEST_LENGTH],
                   CommandRun* run, Gathered& gathered) {
    support::log_debug3("Reading output from '%s'", record->command_string);
    Running running = {};
    running.record = record;
    running.run = run;
    running.gathered = &gathered;
    int pipe_write = prepare_command(running);
    start_command(running, pipe_write);
    read_output(running);
    end_reading(running, digest);
    return finish_command(running);
}

}  // namespace

double run_entropy_command(EntropyCommand* record, unsigned char digest[COMMAND_DIGEST_LENGTH],
                           CommandRun* run) {
    Gathered gathered = {};
    double bytes = run_command(record, digest, run, gathered);
    hand_over(gathered);
    return bytes;
}

double command_credit(double bytes, double estimate) {
    const double credit = support::stored_double(bytes * estimate);
    // The generator takes a credit as a count of bits: one that is not a
    // number, or below 0, would make its count of entropy meaningless.
    if (!(credit >= 0.0)) {
        return 0.0;
    }
    return credit < MAX_COMMAND_CREDIT ? credit : MAX_COMMAND_CREDIT;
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
        // The command's inputs, its digest and the clocks after it reach
        // the generator in one call.
        Gathered gathered = {};
        unsigned char digest[COMMAND_DIGEST_LENGTH];
        double credit =
            command_credit(run_command(record, digest, nullptr, gathered), record->estimate);
        gather(gathered, digest, COMMAND_DIGEST_LENGTH, credit);
        support::log_debug3("Got %0.2f bytes of entropy from '%s'", credit, record->command_string);
        estimate += credit;
        TimeOfDay now = time_of_day();
        gather(gathered, &now, sizeof now, CLOCK_CREDIT);
        estimate += CLOCK_CREDIT;
        std::int32_t ticks = cpu_clock();
        gather(gathered, &ticks, sizeof ticks, CLOCK_CREDIT);
        estimate += CLOCK_CREDIT;
        hand_over(gathered);
    }
    return estimate;
}

}  // namespace entropy
