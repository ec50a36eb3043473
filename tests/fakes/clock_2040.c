/* SPDX-License-Identifier: ISC */
/* A clock in the year 2040, as the i386 C library sees it, for a program
 * started with this library preloaded. The realtime clocks read 2040 through
 * the 64-bit time calls (__clock_gettime64, __gettimeofday64, __time64);
 * their 32-bit forms fail with EOVERFLOW, as the C library's own do once the
 * seconds leave 32 bits. A fake that only moved the time forward would let a
 * program that reads the 32-bit forms pass. */
#define _GNU_SOURCE
#include <stddef.h>

#include "time64_calls.h"

struct timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};
struct timeval32 {
    int32_t tv_sec;
    int32_t tv_usec;
};

/* 2040-01-01 00:00:00 UTC. */
#define YEAR_2040_SECONDS INT64_C(2208988800)

/* The clocks that count from the epoch: realtime, its coarse and alarm
 * forms, and TAI. */
static int counts_from_epoch(int clock) {
    return clock == 0 || clock == 5 || clock == 8 || clock == 11;
}

/* Seconds added to the realtime clocks, fixed when the library is loaded,
 * so that the clock still moves at its own pace. */
static int64_t shift;

__attribute__((constructor)) static void set_shift(void) {
    struct timespec64 now;
    if (real_clock_gettime64(0, &now) == 0) {
        shift = YEAR_2040_SECONDS - now.tv_sec;
    }
}

static int fits_32_bits(int64_t seconds) { return seconds >= INT32_MIN && seconds <= INT32_MAX; }

/* The calls below reach each other through these, never through their
 * exported names, which may bind elsewhere. */
static int shifted_clock(int clock, struct timespec64* ts) {
    if (real_clock_gettime64(clock, ts) != 0) {
        return -1;
    }
    if (counts_from_epoch(clock)) {
        ts->tv_sec += shift;
    }
    return 0;
}

static int64_t shifted_seconds(void) {
    struct timespec64 now;
    return shifted_clock(0, &now) == 0 ? now.tv_sec : -1;
}

int __clock_gettime64(int clock, struct timespec64* ts) { return shifted_clock(clock, ts); }

int clock_gettime(int clock, struct timespec32* ts) {
    struct timespec64 now;
    if (shifted_clock(clock, &now) != 0) {
        return -1;
    }
    if (!fits_32_bits(now.tv_sec)) {
        errno = EOVERFLOW;
        return -1;
    }
    ts->tv_sec = (int32_t)now.tv_sec;
    ts->tv_nsec = now.tv_nsec;
    return 0;
}

int __gettimeofday64(struct timeval64* tv, void* zone) {
    (void)zone;
    struct timespec64 now;
    if (shifted_clock(0, &now) != 0) {
        return -1;
    }
    if (tv != NULL) {
        tv->tv_sec = now.tv_sec;
        tv->tv_usec = now.tv_nsec / 1000;
    }
    return 0;
}

int gettimeofday(struct timeval32* tv, void* zone) {
    (void)zone;
    struct timespec64 now;
    if (shifted_clock(0, &now) != 0) {
        return -1;
    }
    if (!fits_32_bits(now.tv_sec)) {
        errno = EOVERFLOW;
        return -1;
    }
    if (tv != NULL) {
        tv->tv_sec = (int32_t)now.tv_sec;
        tv->tv_usec = now.tv_nsec / 1000;
    }
    return 0;
}

int64_t __time64(int64_t* t) {
    int64_t now = shifted_seconds();
    if (t != NULL && now != -1) {
        *t = now;
    }
    return now;
}

int32_t time(int32_t* t) {
    int64_t now = shifted_seconds();
    if (!fits_32_bits(now)) {
        errno = EOVERFLOW;
        return -1;
    }
    if (t != NULL) {
        *t = (int32_t)now;
    }
    return (int32_t)now;
}
