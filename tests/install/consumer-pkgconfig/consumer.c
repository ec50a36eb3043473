/* SPDX-License-Identifier: ISC */
/* A user's program of WARDLEX, built outside the tree with pkg-config: prints
 * the library's version and what asking for the current user gives. */
#include <stdio.h>
#include <string.h>

#include <wardlex.h>

int main(void) {
    char version[6];
    LONG uid = -7;
    APIRET rc;

    memset(version, '#', sizeof version);
    rc = DosUserQueryVersion(version);
    if (rc != NO_ERROR || version[5] != '#') {
        fprintf(stderr, "DosUserQueryVersion: %lu\n", (unsigned long)rc);
        return 1;
    }
    version[5] = '\0';
    printf("version %s\n", version);

    rc = DosUserQueryCurrent(NULL, 0, &uid);
    printf("current %lu uid %ld\n", (unsigned long)rc, (long)uid);
    return 0;
}
