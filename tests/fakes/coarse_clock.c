/* SPDX-License-Identifier: ISC */
/* A coarse monotonic clock, for a program started with this library
 * preloaded: CLOCK_MONOTONIC moves only in steps of 10 ms, the real clock
 * rounded down to a multiple of them, through the 64-bit call that the i386
 * C library's 64-bit time makes (__clock_gettime64) and its 32-bit form.
 * Every other clock reads as it is. A short piece of work never sees such a
 * clock move, as on a host whose finest timer ticks every few milliseconds.
 * The programs that it starts run on the host's clock: the library takes
 * itself out of the environment, since most of them are of another ELF
 * class, whose loader would write a complaint about it into their output. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdlib.h>

#include "time64_calls.h"

enum { MONOTONIC = 1, STEP_NSEC = 10000000 };

__attribute__((constructor)) static void leave_children_alone(void) { unsetenv("LD_PRELOAD"); }

static int coarse_clock(int clock, struct timespec64* ts) {
    if (real_clock_gettime64(clock, ts) != 0) {
        return -1;
    }
    if (clock == MONOTONIC) {
        ts->tv_nsec -= ts->tv_nsec % STEP_NSEC;
    }
    return 0;
}

int __clock_gettime64(int clock, struct timespec64* ts) { return coarse_clock(clock, ts); }

int clock_gettime(int clock, struct timespec32* ts) {
    struct timespec64 now;
    if (coarse_clock(clock, &now) != 0) {
        return -1;
    }
    if (now.tv_sec < INT32_MIN || now.tv_sec > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    ts->tv_sec = (int32_t)now.tv_sec;
    ts->tv_nsec = now.tv_nsec;
    return 0;
}
