/* SPDX-License-Identifier: ISC */
/* What the clock fakes that are preloaded into i386 programs share: the C
 * library's i386 layouts of the time records, under 64-bit time and in
 * their 32-bit forms, and the real 64-bit clock call behind a fake. No
 * system header that declares these calls is included: under 64-bit time
 * they rename the calls, and the fakes define both forms by their own
 * names. */
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>

struct timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};
struct timespec32 {
    int32_t tv_sec;
    int32_t tv_nsec;
};

typedef int (*clock_gettime64_call)(int clock, struct timespec64* ts);

/* The C library's own __clock_gettime64, found past the fake; -1 with
 * ENOSYS where there is none. */
static inline int real_clock_gettime64(int clock, struct timespec64* ts) {
    static clock_gettime64_call real;
    if (real == NULL) {
        real = (clock_gettime64_call)dlsym(RTLD_NEXT, "__clock_gettime64");
    }
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real(clock, ts);
}
