/* SPDX-License-Identifier: ISC */
/* as_caller UID PROGRAM [ARG ...]: runs PROGRAM as user and group UID, real,
 * effective and saved ids alike and no supplementary group, with this
 * environment; so that a set-user-ID PROGRAM starts as it does for an
 * ordinary caller. Needs root. Exit status 70 when the ids cannot be
 * changed, 127 when PROGRAM cannot be run. */
#define _GNU_SOURCE
#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: as_caller UID PROGRAM [ARG ...]\n");
        return 64;
    }
    id_t id = (id_t)strtoul(argv[1], NULL, 10);
    if (setgroups(0, NULL) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) {
        fprintf(stderr, "as_caller: cannot become user %s: %s\n", argv[1], strerror(errno));
        return 70;
    }
    execv(argv[2], argv + 2);
    fprintf(stderr, "as_caller: cannot run %s: %s\n", argv[2], strerror(errno));
    return 127;
}
