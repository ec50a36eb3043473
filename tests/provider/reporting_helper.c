/* SPDX-License-Identifier: ISC */
/* reporting_helper -X -b N: a seed helper that writes N zero bytes and
 * leaves beside itself what it was started with, one file each: its
 * arguments (args), its blocked and ignored signals as the kernel shows
 * them (signals: the SigBlk and SigIgn lines), its open descriptors (fds),
 * what its standard input is (stdin), its working directory (cwd), its
 * process, group and session ids (session), its environment (env, one
 * entry a line). Compiled, since a shell would change its signal mask
 * before it could look. Exit status 1 when a report cannot be written. */
#define _GNU_SOURCE
#include <dirent.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static char dir[PATH_MAX];

static FILE* report(const char* name) {
    char path[PATH_MAX + 16];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* file = fopen(path, "w");
    if (file == NULL) {
        perror(path);
        exit(1);
    }
    return file;
}

int main(int argc, char** argv) {
    char self[PATH_MAX];
    snprintf(self, sizeof self, "%s", argv[0]);
    snprintf(dir, sizeof dir, "%s", dirname(self));

    /* Listed before any report is opened, so that only what the helper was
     * given shows, and the listing's own descriptor (3). */
    char fd_names[256] = "";
    DIR* fds = opendir("/proc/self/fd");
    for (struct dirent* e = fds != NULL ? readdir(fds) : NULL; e != NULL; e = readdir(fds)) {
        if (e->d_name[0] != '.') {
            strncat(fd_names, e->d_name, sizeof fd_names - strlen(fd_names) - 2);
            strcat(fd_names, "\n");
        }
    }
    if (fds != NULL) {
        closedir(fds);
    }
    FILE* fd_report = report("fds");
    fputs(fd_names, fd_report);
    fclose(fd_report);

    FILE* input = report("stdin");
    char input_path[PATH_MAX];
    ssize_t length = readlink("/proc/self/fd/0", input_path, sizeof input_path - 1);
    input_path[length > 0 ? length : 0] = '\0';
    fprintf(input, "%s\n", input_path);
    fclose(input);

    FILE* args = report("args");
    for (int i = 1; i < argc; i++) {
        fprintf(args, i + 1 < argc ? "%s " : "%s\n", argv[i]);
    }
    fclose(args);

    FILE* signals = report("signals");
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0) {
            fputs(line, signals);
        }
    }
    if (status != NULL) {
        fclose(status);
    }
    fclose(signals);

    FILE* cwd = report("cwd");
    char here[PATH_MAX];
    fprintf(cwd, "%s\n", getcwd(here, sizeof here) != NULL ? here : "?");
    fclose(cwd);

    FILE* session = report("session");
    fprintf(session, "%d %d %d\n", (int)getpid(), (int)getpgid(0), (int)getsid(0));
    fclose(session);

    FILE* env = report("env");
    for (char** entry = environ; *entry != NULL; entry++) {
        fprintf(env, "%s\n", *entry);
    }
    fclose(env);

    fputs("helper noise\n", stderr);
    long n = argc > 3 ? strtol(argv[3], NULL, 10) : 0;
    static const char zeros[4096];
    while (n > 0) {
        size_t chunk = n < (long)sizeof zeros ? (size_t)n : sizeof zeros;
        if (fwrite(zeros, 1, chunk, stdout) != chunk) {
            return 1;
        }
        n -= (long)chunk;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
