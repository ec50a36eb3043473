/* SPDX-License-Identifier: ISC */
/* rand_probe N: an ordinary OpenSSL program. It draws N bytes with
 * RAND_bytes from the default generator and prints them in hexadecimal;
 * exit status 0 when the generator gave them, 1 with OpenSSL's error
 * otherwise. It stands for every program on the host that seeds through
 * OpenSSL's own sources or through its configuration. */
#include <stdio.h>
#include <stdlib.h>

#include <openssl/err.h>
#include <openssl/rand.h>

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 32;
    unsigned char bytes[4096];
    if (n <= 0 || n > (int)sizeof bytes) {
        fprintf(stderr, "usage: rand_probe N (1 to %u)\n", (unsigned)sizeof bytes);
        return 64;
    }
    if (RAND_bytes(bytes, n) != 1) {
        fprintf(stderr, "rand_probe: RAND_bytes failed\n");
        ERR_print_errors_fp(stderr);
        return 1;
    }
    for (int i = 0; i < n; i++) {
        printf("%02x", bytes[i]);
    }
    printf("\n");
    return 0;
}
