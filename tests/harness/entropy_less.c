/* SPDX-License-Identifier: ISC */
/* entropy_less PROGRAM [ARG ...]: runs PROGRAM on a host without a system
 * entropy source, the setting seedwell is made for. In a private mount
 * namespace the null device is bound over /dev/urandom and /dev/random, so
 * both read as empty, and a seccomp filter makes getrandom fail with ENOSYS
 * for the program and everything it starts, 32-bit and 64-bit alike.
 *
 * Before it runs the program, it checks that the host really has no source
 * left: getrandom fails with ENOSYS and /dev/urandom gives no byte. Where the
 * kernel or the caller's rights do not allow the simulation, it says why on
 * standard error and exits with 77, which the tests report as a skip. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { EXIT_SKIP = 77, EXIT_USAGE = 64 };

/* getrandom's number in each system-call table a program may use. */
enum { GETRANDOM_I386 = 355, GETRANDOM_X86_64 = 318, X32_BIT = 0x40000000 };

static int skip(const char* what) {
    fprintf(stderr, "entropy_less: cannot simulate a host without entropy: %s: %s\n", what,
            strerror(errno));
    return EXIT_SKIP;
}

static int write_file(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd == -1) {
        return -1;
    }
    ssize_t n = write(fd, text, strlen(text));
    int saved = errno;
    close(fd);
    errno = saved;
    return n == (ssize_t)strlen(text) ? 0 : -1;
}

/* A private mount namespace; an ordinary user gets one inside a user
 * namespace of its own, mapped to its own ids, so the program still runs as
 * that user. */
static int private_mounts(void) {
    if (unshare(CLONE_NEWNS) == 0) {
        return 0;
    }
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return -1;
    }
    char map[64];
    snprintf(map, sizeof map, "%u %u 1\n", (unsigned)uid, (unsigned)uid);
    if (write_file("/proc/self/uid_map", map) != 0 ||
        write_file("/proc/self/setgroups", "deny\n") != 0) {
        return -1;
    }
    snprintf(map, sizeof map, "%u %u 1\n", (unsigned)gid, (unsigned)gid);
    return write_file("/proc/self/gid_map", map);
}

static int hide_devices(void) {
    static const char* const devices[] = {"/dev/urandom", "/dev/random"};
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        return -1;
    }
    for (size_t i = 0; i < sizeof devices / sizeof devices[0]; i++) {
        if (mount("/dev/null", devices[i], NULL, MS_BIND, NULL) != 0) {
            return -1;
        }
    }
    return 0;
}

/* getrandom fails with ENOSYS in every ABI; every other call passes. A
 * caller that may install the filter as it is (CAP_SYS_ADMIN) does so, and
 * set-user-ID programs keep their rights under it, as on a real host;
 * otherwise the filter needs no_new_privs first. */
static int deny_getrandom(void) {
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, GETRANDOM_I386, 6, 7),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, GETRANDOM_X86_64, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, GETRANDOM_X86_64 | X32_BIT, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) {
        return 0;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

/* True when neither getrandom nor the devices give a byte any more. */
static int no_source_left(void) {
    unsigned char byte;
    if (syscall(SYS_getrandom, &byte, 1, 0) != -1 || errno != ENOSYS) {
        errno = EEXIST;
        return 0;
    }
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return 0;
    }
    ssize_t n = read(fd, &byte, 1);
    close(fd);
    errno = EEXIST;
    return n == 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: entropy_less PROGRAM [ARG ...]\n");
        return EXIT_USAGE;
    }
    if (private_mounts() != 0) {
        return skip("no private mount namespace");
    }
    if (hide_devices() != 0) {
        return skip("cannot bind the null device over the random devices");
    }
    if (deny_getrandom() != 0) {
        return skip("cannot install the seccomp filter");
    }
    if (!no_source_left()) {
        return skip("a system entropy source is still reachable");
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "entropy_less: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
