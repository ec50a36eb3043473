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
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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
