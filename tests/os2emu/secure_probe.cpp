// SPDX-License-Identifier: ISC
// secure_probe: reports what the stand-in gives a program as it starts:
// whether "KELMDD$" opens, the setting PROBE_SETTING as crt_secure_getenv
// reads it, and, from a child that crt_spawn starts (the probe again, with
// --child), that child's working directory and environment, one line each.
// Linked with the stand-in's objects themselves, not its shared library, so
// that it also starts where the loader ignores the build tree's search path
// (secure-execution mode).
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "os2emu/crt_environment.h"
#include "os2emu/crt_process.h"
#include "os2emu/os2emu.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        char dir[PATH_MAX];
        std::printf("cwd %s\n", getcwd(dir, sizeof dir) != nullptr ? dir : "?");
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::printf("%s\n", *entry);
        }
        return 0;
    }
    HFILE h = 0;
    ULONG action = 0;
    APIRET rc = DosOpen("KELMDD$", &h, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE, nullptr);
    if (rc == NO_ERROR) {
        DosClose(h);
    }
    const char* setting = crt_secure_getenv("PROBE_SETTING");
    std::printf("driver %s\nsetting %s\n", rc == NO_ERROR ? "yes" : "no",
                setting != nullptr ? setting : "(none)");
    std::fflush(stdout);

    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 2;
    }
    self[length] = '\0';
    char child_flag[] = "--child";
    char* child_argv[] = {self, child_flag, nullptr};
    pid_t pid = 0;
    if (crt_spawn(self, child_argv, STDIN_FILENO, STDOUT_FILENO, nullptr, 0, &pid) != 0) {
        return 3;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}
