// SPDX-License-Identifier: ISC
// A user's C++ program of WARDLEX, built outside the tree with CMake: the
// header must compile as C++ and give the calls C linkage.
#include <cstdio>
#include <cstring>

#include <wardlex.h>

int main() {
    char version[6];
    std::memset(version, '#', sizeof version);
    APIRET rc = DosUserQueryVersion(version);
    if (rc != NO_ERROR || version[5] != '#') {
        std::fprintf(stderr, "DosUserQueryVersion: %lu\n", static_cast<unsigned long>(rc));
        return 1;
    }
    version[5] = '\0';
    std::printf("version %s\n", version);

    LONG uid = -7;
    rc = DosUserQueryCurrent(nullptr, 0, &uid);
    std::printf("current %lu uid %ld\n", static_cast<unsigned long>(rc), static_cast<long>(uid));
    return 0;
}
