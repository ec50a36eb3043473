/* SPDX-License-Identifier: ISC */
/* seed_draw: times what it takes a program to seed OpenSSL's generator:
 * loading OpenSSL's configuration (whatever OPENSSL_CONF names, with the
 * providers it loads), then the first RAND_bytes of the process, which
 * instantiates the generator from its seed source. Prints both, in
 * microseconds of the monotonic clock, on one line. Exit status 1, with
 * OpenSSL's errors, when either failed. */
#include <stdio.h>
#include <time.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

static long long now_usec(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int main(void) {
    unsigned char bytes[32];
    long long start = now_usec();
    int configured = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, NULL);
    long long loaded = now_usec();
    int drawn = configured == 1 && RAND_bytes(bytes, sizeof bytes) == 1;
    long long seeded = now_usec();
    if (!drawn) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    printf("%lld %lld\n", loaded - start, seeded - loaded);
    return 0;
}
