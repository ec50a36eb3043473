/* SPDX-License-Identifier: ISC */
/* private_system [--over DIR TARGET | --bind SOURCE TARGET]... -- PROGRAM
 * [ARG ...]: runs PROGRAM as root in a mount namespace of its own in which
 * the system's files are the test's where it says so: --over lays DIR over
 * the directory TARGET, read-only, so that DIR's files take the place of
 * TARGET's of the same names and TARGET's others stay; --bind puts SOURCE
 * in the place of TARGET. Nothing outside the namespace sees them. It is
 * how a test shows a program that trusts only the system's own paths (a
 * set-user-ID program: OpenSSL's configuration, the command file, root's
 * home, the libraries) files of the test's own. Exits with 77, saying why,
 * where it may not mount; 64 on a bad command line; 127 when PROGRAM cannot
 * be run. */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

enum { EXIT_SKIP = 77, EXIT_USAGE = 64 };

static int skip(const char* what, const char* detail) {
    fprintf(stderr, "private_system: cannot %s %s: %s\n", what, detail, strerror(errno));
    return EXIT_SKIP;
}

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        errno = EPERM;
        return skip("mount", "as a user other than root");
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        return skip("make", "a private mount namespace");
    }
    int i = 1;
    for (; i + 2 < argc && strcmp(argv[i], "--") != 0; i += 3) {
        const char* from = argv[i + 1];
        const char* target = argv[i + 2];
        if (strcmp(argv[i], "--bind") == 0) {
            if (mount(from, target, NULL, MS_BIND, NULL) != 0) {
                return skip("bind over", target);
            }
        } else if (strcmp(argv[i], "--over") == 0) {
            char options[8192];
            int n = snprintf(options, sizeof options, "lowerdir=%s:%s", from, target);
            if (n < 0 || (size_t)n >= sizeof options) {
                return EXIT_USAGE;
            }
            if (mount("overlay", target, "overlay", MS_RDONLY, options) != 0) {
                return skip("lay an overlay over", target);
            }
        } else {
            break;
        }
    }
    if (i + 1 >= argc || strcmp(argv[i], "--") != 0) {
        fprintf(stderr,
                "usage: private_system [--over DIR TARGET | --bind SOURCE TARGET]... -- "
                "PROGRAM [ARG ...]\n");
        return EXIT_USAGE;
    }
    execv(argv[i + 1], argv + i + 1);
    fprintf(stderr, "private_system: cannot run %s: %s\n", argv[i + 1], strerror(errno));
    return 127;
}
