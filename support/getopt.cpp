// SPDX-License-Identifier: ISC
#include "support/getopt.h"

#include <cstdio>
#include <cstring>

#include "support/progname.h"

namespace support {

int optind = 1;
int opterr = 1;
int optopt = 0;
char* optarg = nullptr;

namespace {

char empty_word[] = "";
// Where the next option character of the current word stands; at a
// terminator the next call starts on a new word.
char* place = empty_word;

}  // namespace

void getopt_reset() {
    optind = 1;
    opterr = 1;
    optopt = 0;
    optarg = nullptr;
    place = empty_word;
}

int getopt(int argc, char* const argv[], const char* optstring) {
    if (optstring == nullptr) {
        return -1;
    }
    if (*place == '\0') {
        if (optind >= argc || argv[optind][0] != '-') {
            place = empty_word;
            return -1;
        }
        place = argv[optind];
        if (place[1] != '\0') {
            ++place;
            if (*place == '-') {
                ++optind;
                place = empty_word;
                return -1;
            }
        }
    }
    optopt = static_cast<unsigned char>(*place++);
    // The option's letter in optstring; a colon after it means an argument.
    const char* declared = optopt == ':' ? nullptr : std::strchr(optstring, optopt);
    if (declared == nullptr) {
        // A lone hyphen is left in place as the first operand.
        if (optopt == '-') {
            return -1;
        }
        if (*place == '\0') {
            ++optind;
        }
        if (opterr && optstring[0] != ':') {
            std::fprintf(stderr, "%s: illegal option -- %c\n", progname, optopt);
        }
        return '?';
    }
    if (declared[1] != ':') {
        optarg = nullptr;
        if (*place == '\0') {
            ++optind;
        }
        return optopt;
    }
    if (*place != '\0') {
        optarg = place;
        ++optind;
    } else if (++optind >= argc) {
        place = empty_word;
        if (optstring[0] == ':') {
            return ':';
        }
        if (opterr) {
            std::fprintf(stderr, "%s: option requires an argument -- %c\n", progname, optopt);
        }
        return '?';
    } else {
        optarg = argv[optind];
        ++optind;
    }
    place = empty_word;
    return optopt;
}

}  // namespace support
