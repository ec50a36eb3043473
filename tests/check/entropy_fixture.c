/* SPDX-License-Identifier: ISC */
/* Commands of known entropy for seedwell-check's tests. Each run reads the
 * state that the previous run left in a file, steps it and prints:
 *   counter      a number one higher on every run (no entropy)
 *   counter-text the same number inside 4 KiB of fixed text (none)
 *   pick         one of 256 fixed lines (1 byte)
 *   banner       a 16-bit value under a 2 KiB banner (2 bytes)
 *   clock        the time of day in seconds and nanoseconds (about 3 bytes)
 *   hex          16 random bytes in hexadecimal (16 bytes)
 *   forms        one random byte in eight number forms and a hash (1 byte)
 *   parity       one random byte and the parity of each of its 255 masks,
 *                as words (1 byte)
 *   byte0..byte7 one random byte in one of those forms, so that lines of
 *                the same seed print the same byte (1 byte, all together)
 *   hex-counter  the counter in decimal, hexadecimal and 0x hexadecimal (none)
 *   hashed-counter  the counter hashed, in hexadecimal (none)
 *   bit          heads or tails (1 bit)
 *   padded       the counter, a random nibble's name and the nibble, each in
 *                a column of fixed width (half a byte)
 * The random ones draw from a generator with the seed given, so that every
 * check of the same seed sees the same outputs.
 * Usage: entropy_fixture kind state-file seed */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* SplitMix64: good enough for test data, and the same everywhere. */
static uint64_t next_random(uint64_t* state) {
    uint64_t z = (*state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

/* Fixed text of about size bytes, the same on every run. */
static void print_text(const char* what, int size) {
    uint64_t state = 42;
    for (int written = 0; written < size;) {
        written += printf("%s line %" PRIu64 " of fixed words that never change\n", what,
                          next_random(&state) % 100000);
    }
}

/* One of 256 lines of letters only, named by the byte. */
static void print_pick(unsigned byte) {
    static const char letters[] = "abcdefghijklmnop";
    printf("chosen entry %c%c-%c of the list\n", letters[byte >> 4], letters[byte & 15],
           letters[(byte * 7) & 15]);
}

/* The byte in form 0 to 7; the last is a hash, which no outside test can
 * tell from noise. */
static void print_form(unsigned form, unsigned byte) {
    unsigned reversed = 0;
    for (int i = 0; i < 8; ++i) {
        reversed |= ((byte >> i) & 1u) << (7 - i);
    }
    uint64_t hash_state = byte;
    switch (form) {
    case 0:
        printf("decimal %u\n", byte);
        break;
    case 1:
        printf("hex %x\n", byte);
        break;
    case 2:
        printf("prefixed 0x%02X\n", byte);
        break;
    case 3:
        printf("octal %o\n", byte);
        break;
    case 4:
        printf("square %u\n", byte * byte);
        break;
    case 5:
        printf("cube %u\n", byte * byte * byte);
        break;
    case 6:
        printf("reversed %u\n", reversed);
        break;
    default:
        printf("hash %016" PRIx64 "\n", next_random(&hash_state));
        break;
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: entropy_fixture kind state-file seed\n");
        return 2;
    }
    const char* kind = argv[1];
    uint64_t state = strtoull(argv[3], NULL, 10);
    uint64_t runs = 0;
    FILE* file = fopen(argv[2], "r");
    if (file != NULL) {
        if (fscanf(file, "%" SCNu64 " %" SCNu64, &state, &runs) != 2) {
            return 3;
        }
        fclose(file);
    }
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = (unsigned char)(next_random(&state) & 0xff);
    }
    const unsigned random = bytes[0] | (unsigned)bytes[1] << 8;
    runs++;
    file = fopen(argv[2], "w");
    if (file == NULL || fprintf(file, "%" PRIu64 " %" PRIu64 "\n", state, runs) < 0 ||
        fclose(file) != 0) {
        return 3;
    }

    if (strcmp(kind, "counter") == 0) {
        printf("%" PRIu64 "\n", 1000 + runs);
    } else if (strcmp(kind, "counter-text") == 0) {
        print_text("upper", 2048);
        printf("runs so far: %" PRIu64 "\n", runs);
        print_text("lower", 2048);
    } else if (strcmp(kind, "pick") == 0) {
        print_pick(random & 0xff);
    } else if (strcmp(kind, "banner") == 0) {
        print_text("banner", 2048);
        printf("value: %u\n", random);
    } else if (strcmp(kind, "clock") == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        printf("%lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
    } else if (strcmp(kind, "hex") == 0) {
        for (int i = 0; i < 16; ++i) {
            printf("%02x", bytes[i]);
        }
        printf("\n");
    } else if (strcmp(kind, "forms") == 0) {
        for (unsigned form = 0; form < 8; ++form) {
            print_form(form, bytes[2]);
        }
    } else if (strncmp(kind, "byte", 4) == 0 && kind[4] >= '0' && kind[4] <= '7' &&
               kind[5] == '\0') {
        print_form((unsigned)(kind[4] - '0'), bytes[2]);
    } else if (strcmp(kind, "parity") == 0) {
        printf("value %u\n", bytes[2]);
        for (unsigned mask = 1; mask < 256; ++mask) {
            printf("mask %u %s\n", mask, __builtin_parity(bytes[2] & mask) ? "odd" : "even");
        }
    } else if (strcmp(kind, "hex-counter") == 0) {
        printf("%" PRIu64 " %" PRIx64 " 0x%" PRIX64 "\n", 1000 + runs, 1000 + runs, 1000 + runs);
    } else if (strcmp(kind, "hashed-counter") == 0) {
        uint64_t counter = runs;
        printf("%016" PRIx64 "\n", next_random(&counter));
    } else if (strcmp(kind, "bit") == 0) {
        printf("%s\n", bytes[3] & 1 ? "heads" : "tails");
    } else if (strcmp(kind, "padded") == 0) {
        static const char* const names[] = {
            "zero",  "one",  "two", "three",  "four",   "five",     "six",      "seven",
            "eight", "nine", "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen",
        };
        const unsigned nibble = bytes[4] & 15;
        printf("%10" PRIu64 " %-9s %3u\n", 1000 + runs * 7, names[nibble], nibble);
    } else {
        return 2;
    }
    return 0;
}
