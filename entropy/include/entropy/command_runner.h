// SPDX-License-Identifier: ISC
// Running the entropy commands and crediting their hashed output.
#pragma once

#include <sys/types.h>

#include "entropy/command_file.h"

namespace entropy {

// Reading time for one command, counted from just before it is started.
inline constexpr int command_time_limit_msec = 200;

// Time a command has to end once its reading is over; then it is killed.
inline constexpr int child_end_grace_msec = 100;

// The null device, opened on the first run of a command; -1 until then.
extern int dev_null_fd;

// Runs every command of entropy_commands that is not sitting out, stirring
// each digest in. Returns the estimate: the sum of the credits plus 0.1 per
// command run.
double seed_from_programs();

// Runs one command for at most command_time_limit_msec of reading and
// child_end_grace_msec of ending, writes the SHA-1 digest of its output into
// digest (20 bytes) and updates its back-off. Returns the bytes read, or 0.0
// when it failed. A child that had to be killed counts as timed out.
double run_entropy_command(EntropyCommand* record, unsigned char digest[20]);

// The process and generator calls the runner makes; tests replace entries to
// make starting or reaping a child fail and to watch what reaches the
// generator. start_child starts record's program on the null device as
// standard input and pipe_write as standard output and error, and returns
// its process id, or -1 with errno.
struct RunnerCalls {
    pid_t (*start_child)(const EntropyCommand* record, int pipe_read, int pipe_write);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    void (*rand_add)(const void* buffer, int length, double credit);
};
extern RunnerCalls runner_calls;

}  // namespace entropy
