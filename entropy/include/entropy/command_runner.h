// SPDX-License-Identifier: ISC
// Running the entropy commands and crediting their hashed output.
#pragma once

#include <cstddef>

#include "entropy/command_file.h"

namespace entropy {

// Reading time for one command, counted from just before it is started.
inline constexpr int command_time_limit_msec = 200;

// Time a command has to end once its reading is over; then it is killed.
inline constexpr int CHILD_END_GRACE_MSEC = 100;

// The length in bytes of the SHA-1 digest of a command's output: the output
// reaches the generator as that digest.
inline constexpr int COMMAND_DIGEST_LENGTH = 20;

// The most one command is credited with: its digest can carry no more.
inline constexpr double MAX_COMMAND_CREDIT = COMMAND_DIGEST_LENGTH;

// The credit of bytes of output at estimate per byte: their product, at most
// MAX_COMMAND_CREDIT, and 0 where the product is negative or not a number
// (an estimate such as "-1" or "nan" in the command file).
[[nodiscard]] double command_credit(double bytes, double estimate);

// The null device, opened on the first run of a command; -1 until then.
extern int dev_null_fd;

// Runs every command of entropy_commands that is not sitting out, stirring
// each digest in. Returns the estimate: the sum of the credits plus 0.1 per
// command run.
double seed_from_programs();

// How one run of a command ended, for callers that judge commands.
enum RunEnd : int {
    RUN_ENDED_WELL,   // exit status 0
    RUN_EXIT_STATUS,  // another exit status
    RUN_SIGNAL,       // ended by a signal
    RUN_TIMED_OUT,    // reading aborted, or the child had to be killed
    RUN_STOPPED,      // the child was stopped
    RUN_WAIT_FAILED,  // the child could not be reaped
};

// What a caller that judges commands hands to run_entropy_command and gets
// back from it.
struct CommandRun {
    // In: called with every piece of output as it is read, before it is
    // hashed; null for none.
    void (*output)(void* context, const unsigned char* data, std::size_t length);
    void* context;
    // Out:
    RunEnd end;
    int detail;        // the exit status for RUN_EXIT_STATUS (255 when the
                       // program could not be executed), the signal for
                       // RUN_SIGNAL, else 0
    int bytes;         // output bytes read
    double wall_msec;  // from just before the start to the reap
};

// Runs one command for at most command_time_limit_msec of reading and
// CHILD_END_GRACE_MSEC of ending, writes the SHA-1 digest of its output into
// digest and updates its back-off. Returns the bytes read, or 0.0 when it
// failed. A child that had to be killed counts as timed out. run, when not
// null, is told each piece of output and how the run ended.
double run_entropy_command(EntropyCommand* record, unsigned char digest[COMMAND_DIGEST_LENGTH],
                           CommandRun* run);

}  // namespace entropy
