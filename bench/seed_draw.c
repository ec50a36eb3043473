/* SPDX-License-Identifier: ISC */
/* seed_draw: times one seeding of OpenSSL's generator, the first RAND_bytes
 * of the process, which instantiates the generator from its seed source
 * (whatever OPENSSL_CONF selects), and prints it in microseconds of the
 * monotonic clock. Exit status 1, with OpenSSL's errors, when it failed. */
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
    /* The configuration is loaded first, so that only the seeding is timed. */
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, NULL);
    long long start = now_usec();
    int ok = RAND_bytes(bytes, sizeof bytes);
    long long spent = now_usec() - start;
    if (ok != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    printf("%lld\n", spent);
    return 0;
}
