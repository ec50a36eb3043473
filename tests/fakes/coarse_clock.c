/* SPDX-License-Identifier: ISC */
/* A coarse monotonic clock, for a program started with this library
 * preloaded: CLOCK_MONOTONIC moves only in steps of 10 ms, the real clock
 * rounded down to a multiple of them, through the 64-bit call that the i386
 * C library's 64-bit time makes (__clock_gettime64) and its 32-bit form.
 * Every other clock reads as it is. A short piece of work never sees such a
 * clock move, as on a host whose finest timer ticks every few milliseconds.
 * The programs that it starts run on the host's clock: the library takes
 * itself out of the environment, since most of them are of another ELF
 * class, whose loader would write a complaint about it into their output.
 *
 * No system header that declares these calls is included: under 64-bit time
 * they rename the calls, and this file defines both forms by their own names.
 * The records are the C library's layouts on i386. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

struct timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};
struct timespec32 {
    int32_t tv_sec;
    int32_t tv_nsec;
};

enum { MONOTONIC = 1, STEP_NSEC = 10000000 };

__attribute__((constructor)) static void leave_children_alone(void) { unsetenv("LD_PRELOAD"); }

typedef int (*clock_gettime64_call)(int clock, struct timespec64* ts);

static int coarse_clock(int clock, struct timespec64* ts) {
    static clock_gettime64_call real;
    if (real == NULL) {
        real = (clock_gettime64_call)dlsym(RTLD_NEXT, "__clock_gettime64");
    }
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    if (real(clock, ts) != 0) {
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
