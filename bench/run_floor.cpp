// SPDX-License-Identifier: ISC
// The floor under a run of seedwell: what any program that does its job must
// pay beyond starting its commands. A dynamic process that loads libcrypto,
// draws a 1 KiB seed from the generator and saves it under a temporary name
// in directory, flushed to disk and renamed over the last one, then draws 48
// bytes and writes them to standard output.
// Usage: run_floor directory
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <openssl/rand.h>

namespace {

constexpr int SEED_BYTES = 1024;
constexpr int OUTPUT_BYTES = 48;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "run_floor: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

bool write_all(int fd, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n == -1 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: run_floor directory\n");
        return 2;
    }
    char path[PATH_MAX];
    char temp_path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s/seed", argv[1]) >= static_cast<int>(sizeof path) ||
        std::snprintf(temp_path, sizeof temp_path, "%s.XXXXXX", path) >=
            static_cast<int>(sizeof temp_path)) {
        std::fprintf(stderr, "run_floor: %s: directory name too long\n", argv[1]);
        return 2;
    }

    unsigned char seed[SEED_BYTES];
    if (RAND_bytes(seed, sizeof seed) != 1) {
        std::fprintf(stderr, "run_floor: the generator failed\n");
        return 1;
    }
    int fd = mkstemp(temp_path);
    if (fd == -1) {
        fail(temp_path);
    }
    if (!write_all(fd, seed, sizeof seed) || fsync(fd) == -1 || close(fd) == -1 ||
        rename(temp_path, path) == -1) {
        int saved = errno;
        unlink(temp_path);
        errno = saved;
        fail(path);
    }

    unsigned char output[OUTPUT_BYTES];
    if (RAND_bytes(output, sizeof output) != 1) {
        std::fprintf(stderr, "run_floor: the generator failed\n");
        return 1;
    }
    return write_all(1, output, sizeof output) ? 0 : 1;
}
