// SPDX-License-Identifier: ISC
// A process in secure-execution mode (here: started with an effective user
// other than its real one, as a set-user-ID program starts) takes no
// setting of the stand-in from its caller's environment: it always has the
// driver, crt_secure_getenv gives nothing, and the programs it starts get
// the standard PATH alone and the root directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program.h"
#include "users.h"

namespace {

constexpr uid_t CALLER = 65534;

// What the probe printed, run from dir with env; when secure, with its real
// user CALLER and its effective user root, as the caller of a set-user-ID
// root program leaves it.
std::string probe_output(bool secure, const std::string& dir, std::vector<std::string> env) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    std::vector<char*> envp = harness::c_strings(env);
    char probe[] = SECURE_PROBE;
    char* argv[] = {probe, nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (chdir(dir.c_str()) != 0 || (secure && setresuid(CALLER, 0, 0) != 0)) {
            _exit(70);
        }
        execve(probe, argv, envp.data());
        _exit(71);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text + "status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
}

TEST(SecureExecution, TheCallersSettingsAreReadInAnOrdinaryProcessAndIgnoredInASecureOne) {
    if (geteuid() != 0 || !harness::user_exists(CALLER)) {
        GTEST_SKIP() << "needs root, to start a process whose real user is " << CALLER;
    }
    const std::string dir = harness::make_temp_dir();
    const std::vector<std::string> env = {"OS2EMU_KELMDD=absent", "PROBE_SETTING=hers",
                                          "PATH=" + dir + ":/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    EXPECT_EQ(probe_output(false, dir, env),
              "driver no\nsetting hers\ncwd " + dir +
                  "\nOS2EMU_KELMDD=absent\nPROBE_SETTING=hers\nPATH=" + dir +
                  ":/usr/bin:/bin\nLC_ALL=C.UTF-8\nstatus 0\n");
    EXPECT_EQ(probe_output(true, dir, env),
              "driver yes\nsetting (none)\ncwd /\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\nstatus 0\n");
    harness::remove_tree(dir);
}

}  // namespace
