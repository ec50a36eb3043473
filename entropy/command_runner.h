// Running the entropy commands and crediting their hashed output.
#pragma once

#include "entropy/command_file.h"

namespace entropy {

// Reading time for one command, counted from just before it is started.
inline constexpr int command_time_limit_msec = 200;

// The null device, opened on the first run of a command; -1 until then.
extern int dev_null_fd;

// Runs every command of entropy_commands that is not sitting out, stirring
// each digest in. Returns the estimate: the sum of the credits plus 0.1 per
// command run.
double seed_from_programs();

// Runs one command for at most command_time_limit_msec, writes the SHA-1
// digest of its output into digest (20 bytes) and updates its back-off.
// Returns the bytes read, or 0.0 when it failed.
double run_entropy_command(EntropyCommand* record, unsigned char digest[20]);

}  // namespace entropy
