// SPDX-License-Identifier: ISC
#include "portability/process_calls.h"

#include "os2emu/crt_process.h"

namespace portability {

static_assert(START_NO_PROCESS == CRT_SPAWN_NO_PROCESS && START_NO_PROGRAM == CRT_SPAWN_NO_PROGRAM);

int start_program(const char* path, char* const argv[], int input_fd, int output_fd,
                  const int* close_fds, int close_count, pid_t* pid) {
    return crt_spawn(path, argv, input_fd, output_fd, close_fds, close_count, pid);
}

int child_ended(pid_t pid) { return crt_child_ended(pid); }

std::int64_t monotonic_usec() { return crt_monotonic_usec(); }

std::int64_t monotonic_nsec() { return crt_monotonic_nsec(); }

}  // namespace portability
