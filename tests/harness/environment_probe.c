/* SPDX-License-Identifier: ISC */
/* A test program in miniature, linked as every test program is, that tells
 * what environment it found and then ends as it is told:
 *   environment_probe report   prints NAME=value lines of its environment and
 *                              whether "KELMDD$" opens, leaves a file in its
 *                              home, exits 0
 *   environment_probe exit N   exits with status N
 *   environment_probe raise    ends by SIGUSR1
 *   environment_probe wait     writes its process id to $HOME/ready, then
 *                              waits for a signal */
#include <os2emu/os2emu.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* const reported[] = {"SEEDWELL_TEST_ENVIRONMENT",
                                       "HOME",
                                       "OS2EMU_KELMDD",
                                       "UNIXROOT",
                                       "TMP",
                                       "TEMP",
                                       "ETC",
                                       "ASAN_OPTIONS",
                                       "UBSAN_OPTIONS"};

static FILE* open_in_home(const char* name) {
    char path[4096];
    const char* home = getenv("HOME");
    if (home == NULL || snprintf(path, sizeof path, "%s/%s", home, name) >= (int)sizeof path) {
        return NULL;
    }
    return fopen(path, "w");
}

static int report(void) {
    for (size_t i = 0; i < sizeof reported / sizeof reported[0]; ++i) {
        const char* value = getenv(reported[i]);
        printf("%s=%s\n", reported[i], value != NULL ? value : "(unset)");
    }
    HFILE h = 0;
    ULONG action = 0;
    APIRET rc = DosOpen("KELMDD$", &h, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE, NULL);
    if (rc == NO_ERROR) {
        DosClose(h);
    }
    printf("KELMDD$=%s\n", rc == NO_ERROR ? "present" : "absent");
    FILE* left = open_in_home("left-behind");
    if (left == NULL) {
        return 1;
    }
    fputs("a file in the private home\n", left);
    return fclose(left) == 0 ? 0 : 1;
}

static int wait_for_signal(void) {
    FILE* ready = open_in_home("ready");
    if (ready == NULL) {
        return 1;
    }
    fprintf(ready, "%ld\n", (long)getpid());
    fclose(ready);
    for (;;) {
        pause();
    }
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "report") == 0) {
        return report();
    }
    if (argc == 3 && strcmp(argv[1], "exit") == 0) {
        return atoi(argv[2]);
    }
    if (argc == 2 && strcmp(argv[1], "raise") == 0) {
        raise(SIGUSR1);
        return 1;
    }
    if (argc == 2 && strcmp(argv[1], "wait") == 0) {
        return wait_for_signal();
    }
    fprintf(stderr, "usage: environment_probe report | exit N | raise | wait\n");
    return 2;
}
