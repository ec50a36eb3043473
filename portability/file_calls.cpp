// SPDX-License-Identifier: ISC
#include "portability/file_calls.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "os2emu/crt_files.h"
#include "os2emu/crt_process.h"
#include "portability/path_map.h"

namespace portability {

namespace {

constexpr int PIPE_BUFFER_SIZE = 16384;

// Names tried before unix_mkstemp gives up. With ten X characters a clash is
// already unlikely once; this many in a row means the name cannot be formed.
constexpr int MKSTEMP_TRIES = 100;

constexpr char name_characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned name_character_count = sizeof name_characters - 1;

// Bytes for a name on a host without a random source, which is where the
// seed file matters most: the clock, the process id and a count, spread by
// a mixing step. Such a name need only be new, and the exclusive create
// refuses one that is not.
void name_bytes_without_random_source(unsigned char* bytes, std::size_t n) {
    static std::uint64_t count = 0;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                          static_cast<std::uint64_t>(now.tv_nsec);
    state ^= (static_cast<std::uint64_t>(getpid()) << 40) ^ (++count << 20);
    for (std::size_t i = 0; i < n; i += 8) {
        // The splitmix64 finaliser: every input bit reaches every output bit.
        state += 0x9e3779b97f4a7c15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        for (std::size_t j = 0; j < 8 && i + j < n; ++j) {
            bytes[i + j] = static_cast<unsigned char>(z >> (8 * j));
        }
    }
}

// Replaces the n characters at x with letters and digits. A byte is used
// only below the largest multiple of the alphabet's size, so every character
// is equally likely.
void fill_name(char* x, std::size_t n) {
    constexpr unsigned limit = 256 - 256 % name_character_count;
    std::size_t filled = 0;
    while (filled < n) {
        unsigned char bytes[32];
        if (crt_random(bytes, sizeof bytes) != 0) {
            name_bytes_without_random_source(bytes, sizeof bytes);
        }
        for (std::size_t i = 0; i < sizeof bytes && filled < n; ++i) {
            if (bytes[i] < limit) {
                x[filled++] = name_characters[bytes[i] % name_character_count];
            }
        }
    }
}

// The count of X characters that end the template of the given length.
std::size_t trailing_x_count(const char* tmpl, std::size_t length) {
    std::size_t count = 0;
    while (count < length && tmpl[length - 1 - count] == 'X') {
        count++;
    }
    return count;
}

// Creates name write-only, exclusively and close-on-exec, mode 0600 less the
// creation mask: within the open directory dir, or for AT_FDCWD as the
// runtime names files, its null device included.
int create_exclusive(int dir, const char* name) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (dir == AT_FDCWD) {
        return crt_sopen(name, flags, os2emu::SH_DENYNO, 0600);
    }
    return openat(dir, name, flags, 0600);
}

}  // namespace

int unix_stat(const char* path, struct stat* st) {
    char mapped[MAPPED_PATH_SIZE];
    if (map_unix_path_checked(path, mapped) != 0) {
        return -1;
    }
    return crt_stat(mapped, st);
}

int unix_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (crt_open_takes_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    char mapped[MAPPED_PATH_SIZE];
    if (map_unix_path_checked(path, mapped) != 0) {
        return -1;
    }
    return mapped_open(mapped, flags, mode);
}

std::FILE* unix_fopen(const char* path, const char* mode) {
    char mapped[MAPPED_PATH_SIZE];
    if (map_unix_path_checked(path, mapped) != 0) {
        return nullptr;
    }
    return crt_fopen(mapped, mode);
}

int unix_pipe(int fds[2]) {
    int ends[2];
    // Close-on-exec, so that no program that the process starts keeps an
    // end open by accident; a child handed an end gets its own copy.
    if (crt_pipe(ends) != 0) {
        return -1;
    }
    // The size is asked for, not needed: a user whose pipes hold more than
    // the host allows (pipe-user-pages-soft) gets new pipes of the smallest
    // size and may not grow them, and such a pipe serves as well.
    static_cast<void>(crt_set_pipe_size(ends[0], PIPE_BUFFER_SIZE));
    // The non-blocking mark lives on the open file, which a child handed the
    // write end shares; so only the read end, which stays here, gets it. A
    // new read end has no other status flag to keep.
    if (fcntl(ends[0], F_SETFL, O_NONBLOCK) < 0) {
        close(ends[0]);
        close(ends[1]);
        errno = EMFILE;
        return -1;
    }
    fds[0] = ends[0];
    fds[1] = ends[1];
    return 0;
}

int mapped_mkdir(const char* mapped, mode_t mode) { return crt_mkdir(mapped, mode); }

int mapped_open(const char* mapped, int flags, mode_t mode) {
    return crt_sopen(mapped, flags, os2emu::SH_DENYNO, mode);
}

int unix_mkstemp(char* tmpl) { return unix_mkstempat(AT_FDCWD, tmpl); }

bool unix_mkstemp_name(const char* name, const char* tmpl) {
    const std::size_t length = std::strlen(tmpl);
    const std::size_t fixed = length - trailing_x_count(tmpl, length);
    if (std::strlen(name) != length || std::strncmp(name, tmpl, fixed) != 0) {
        return false;
    }
    return std::strspn(name + fixed, name_characters) == length - fixed;
}

int unix_mkstempat(int dir, char* tmpl) {
    std::size_t length = std::strlen(tmpl);
    std::size_t x_count = trailing_x_count(tmpl, length);
    char* x = tmpl + length - x_count;
    int tries = x_count > 0 ? MKSTEMP_TRIES : 1;
    for (int i = 0; i < tries; ++i) {
        fill_name(x, x_count);
        int fd = create_exclusive(dir, tmpl);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    if (errno == EEXIST) {
        errno = ENOENT;
    }
    // A failure leaves the template as the caller wrote it, so messages name
    // the pattern and not a file that was never made.
    std::memset(x, 'X', x_count);
    return -1;
}

}  // namespace portability
