// SPDX-License-Identifier: ISC
// The floor under seedwell's command source: starts count children of one
// program in turn, each on the null device and a pipe that is read to its
// end, and reaps each before the next, with nothing else around it.
// Usage: spawn_reference count program [argument...]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "spawn_reference: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "Usage: spawn_reference count program [argument...]\n");
        return 2;
    }
    int count = std::atoi(argv[1]);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd == -1) {
        fail("/dev/null");
    }

    char buffer[8192];
    for (int i = 0; i < count; ++i) {
        int fds[2];
        if (pipe(fds) == -1) {
            fail("pipe");
        }
        pid_t child = fork();
        if (child == -1) {
            fail("fork");
        }
        if (child == 0) {
            dup2(null_fd, 0);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            close(null_fd);
            execv(argv[2], argv + 2);
            _exit(255);
        }
        close(fds[1]);
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
            if (n == -1 && errno != EINTR) {
                fail("read");
            }
        }
        close(fds[0]);
        int status;
        while (waitpid(child, &status, 0) == -1) {
            if (errno != EINTR) {
                fail("waitpid");
            }
        }
    }
    return 0;
}
