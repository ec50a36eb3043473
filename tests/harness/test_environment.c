/* SPDX-License-Identifier: ISC */
/* Linked into every test program, C and C++ alike (hence C): before the
 * program reads anything of its environment, it gives itself one of its own,
 * so that a test run by hand, outside CTest and as root too, never reaches
 * the real home directory or the security driver of the machine.
 *
 * The stand-in's library installs the host-backed driver from its own
 * load-time constructor, before any code of the program runs, and the
 * sanitizers read their options even earlier; so setting variables here is
 * not enough. Instead the program starts itself again as a child with the
 * new environment, waits for it, removes the private directory, and ends
 * the way the child ended. */
#define _GNU_SOURCE
#include "test_environment.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* The signals that end a run from outside reach the child as well. */
static const int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP};
#define FORWARDED_COUNT (sizeof forwarded_signals / sizeof forwarded_signals[0])

static volatile pid_t child_pid;

static void forward_signal(int sig) {
    if (child_pid > 0) {
        kill(child_pid, sig);
    }
}

static void give_up(const char* what, const char* detail) {
    fprintf(stderr, "test environment: %s %s: %s\n", what, detail, strerror(errno));
    _exit(70);
}

static void set_variable(const char* name, const char* value) {
    if (setenv(name, value, 1) != 0) {
        give_up("cannot set", name);
    }
}

/* The caller's own sanitizer options stay, followed by those that the tests
 * rely on (a refused allocation must come back as null, as it does without
 * the sanitizers). */
static void add_options(const char* name, const char* options) {
    const char* current = getenv(name);
    char value[4096];
    int n = current != NULL && *current != '\0'
                ? snprintf(value, sizeof value, "%s:%s", current, options)
                : snprintf(value, sizeof value, "%s", options);
    if (n < 0 || (size_t)n >= sizeof value) {
        errno = ENAMETOOLONG;
        give_up("cannot extend", name);
    }
    set_variable(name, value);
}

static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)st;
    (void)type;
    (void)ftw;
    remove(path);
    return 0;
}

static int put_text(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    size_t length = strlen(text);
    int whole = write(fd, text, length) == (ssize_t)length;
    close(fd);
    return whole ? 0 : -1;
}

/* Whether path is dir or lies below it. */
static int within(const char* path, const char* dir) {
    size_t n = strlen(dir);
    while (n > 1 && dir[n - 1] == '/') {
        n--;
    }
    return strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

/* The flags that a bind remount must name again: a user namespace may not
 * drop them. */
static unsigned long kept_flags(const char* point) {
    struct statvfs st;
    unsigned long flags = 0;
    if (statvfs(point, &st) != 0) {
        return flags;
    }
    flags |= (st.f_flag & ST_NOSUID) != 0 ? MS_NOSUID : 0;
    flags |= (st.f_flag & ST_NODEV) != 0 ? MS_NODEV : 0;
    flags |= (st.f_flag & ST_NOEXEC) != 0 ? MS_NOEXEC : 0;
    flags |= (st.f_flag & ST_NOATIME) != 0 ? MS_NOATIME : 0;
    flags |= (st.f_flag & ST_NODIRATIME) != 0 ? MS_NODIRATIME : 0;
    flags |= (st.f_flag & ST_RELATIME) != 0 ? MS_RELATIME : 0;
    return flags;
}

/* Whether path is one of the count dirs or lies below one. */
static int within_any(const char* path, const char* const dirs[], int count) {
    for (int i = 0; i < count; ++i) {
        if (within(path, dirs[i])) {
            return 1;
        }
    }
    return 0;
}

int root_is_mount_point(void) {
    FILE* table = fopen("/proc/self/mountinfo", "re");
    if (table == NULL) {
        return 0;
    }
    char line[4096];
    int found = 0;
    while (!found && fgets(line, sizeof line, table) != NULL) {
        char point[PATH_MAX];
        found = sscanf(line, "%*s %*s %*s %*s %4095s", point) == 1 && strcmp(point, "/") == 0;
    }
    fclose(table);
    return found;
}

int confine_writes_to(const char* const dirs[], int count, int keep_kernel_mounts) {
    if (!root_is_mount_point()) {
        return 1;
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNS | (uid != 0 ? CLONE_NEWUSER : 0)) != 0) {
        return -1;
    }
    if (uid != 0) {
        /* A process that changed its identity is not dumpable, and its
         * /proc files, the maps among them, then belong to root. */
        prctl(PR_SET_DUMPABLE, 1);
        char uid_map[64];
        char gid_map[64];
        snprintf(uid_map, sizeof uid_map, "%lu %lu 1\n", (unsigned long)uid, (unsigned long)uid);
        snprintf(gid_map, sizeof gid_map, "%lu %lu 1\n", (unsigned long)gid, (unsigned long)gid);
        if (put_text("/proc/self/setgroups", "deny") != 0 ||
            put_text("/proc/self/uid_map", uid_map) != 0 ||
            put_text("/proc/self/gid_map", gid_map) != 0) {
            return -1;
        }
    }
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (mount(dirs[i], dirs[i], NULL, MS_BIND | MS_REC, NULL) != 0) {
            return -1;
        }
    }
    FILE* table = fopen("/proc/self/mountinfo", "re");
    if (table == NULL) {
        return -1;
    }
    char line[4096];
    int result = 0;
    while (fgets(line, sizeof line, table) != NULL) {
        char point[PATH_MAX];
        /* id, parent, device, root, mount point; a point with blanks or
         * other escaped bytes is passed over. */
        if (sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1 || strchr(point, '\\') != NULL ||
            within_any(point, dirs, count)) {
            continue;
        }
        if (keep_kernel_mounts &&
            (within(point, "/proc") || within(point, "/sys") || within(point, "/dev"))) {
            continue;
        }
        unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | kept_flags(point);
        if (mount(NULL, point, NULL, flags, NULL) != 0 && strcmp(point, "/") == 0) {
            result = -1;
        }
    }
    fclose(table);
    return result;
}

static void make_environment(char* dir, size_t size) {
    const char* tmp = getenv("TMPDIR");
    const char* base = tmp != NULL && *tmp != '\0' ? tmp : "/tmp";
    char home[PATH_MAX];
    int n = snprintf(dir, size, "%s/seedwell-test-env-XXXXXX", base);
    if (n < 0 || (size_t)n >= size || (size_t)n + sizeof "/home" > sizeof home) {
        errno = ENAMETOOLONG;
        give_up("cannot name a directory under", base);
    }
    if (mkdtemp(dir) == NULL) {
        give_up("cannot make", dir);
    }
    snprintf(home, sizeof home, "%s/home", dir);
    if (mkdir(home, 0700) != 0) {
        give_up("cannot make", home);
    }
    set_variable(TEST_ENVIRONMENT_VARIABLE, dir);
    set_variable("HOME", home);
    set_variable("OS2EMU_KELMDD", "absent");
    /* Unix paths map as they do with none of the path-map variables set. */
    unsetenv("TMP");
    unsetenv("TEMP");
    unsetenv("UNIXROOT");
    unsetenv("ETC");
    add_options("ASAN_OPTIONS", "allocator_may_return_null=1");
    add_options("UBSAN_OPTIONS", "print_stacktrace=1");
}

__attribute__((constructor(101))) static void own_environment(int argc, char** argv, char** envp) {
    (void)argc;
    (void)envp;
    if (getenv(TEST_ENVIRONMENT_VARIABLE) != NULL) {
        return;
    }
    char dir[PATH_MAX];
    make_environment(dir, sizeof dir);

    /* Signals that arrive before the child exists wait until it does. */
    sigset_t forwarded;
    sigset_t old_mask;
    struct sigaction old_actions[FORWARDED_COUNT];
    struct sigaction forward;
    memset(&forward, 0, sizeof forward);
    forward.sa_handler = forward_signal;
    sigemptyset(&forwarded);
    for (size_t i = 0; i < FORWARDED_COUNT; ++i) {
        sigaddset(&forwarded, forwarded_signals[i]);
    }
    sigprocmask(SIG_BLOCK, &forwarded, &old_mask);
    for (size_t i = 0; i < FORWARDED_COUNT; ++i) {
        sigaction(forwarded_signals[i], &forward, &old_actions[i]);
    }

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        /* A program killed outright takes its run along. */
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(70);
        }
        for (size_t i = 0; i < FORWARDED_COUNT; ++i) {
            sigaction(forwarded_signals[i], &old_actions[i], NULL);
        }
        sigprocmask(SIG_SETMASK, &old_mask, NULL);
        const char* tmp = getenv("TMPDIR");
        const char* const writable[] = {tmp != NULL && *tmp != '\0' ? tmp : "/tmp", "/tmp"};
        if (confine_writes_to(writable, 2, 1) < 0) {
            give_up("cannot confine the writes of the run to", writable[0]);
        }
        execv("/proc/self/exe", argv);
        give_up("cannot start", argv[0]);
    }
    if (pid < 0) {
        give_up("cannot fork for", argv[0]);
    }
    child_pid = pid;
    sigprocmask(SIG_SETMASK, &old_mask, NULL);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            give_up("cannot wait for", argv[0]);
        }
    }
    /* A mount that a test left behind is not entered. */
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, sig);
        signal(sig, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &ending, NULL);
        raise(sig);
        _exit(128 + sig);
    }
    _exit(WEXITSTATUS(status));
}
