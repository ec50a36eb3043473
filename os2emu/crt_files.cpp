// SPDX-License-Identifier: ISC
#include "os2emu/crt_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include "ascii.h"

namespace os2emu {

namespace {

constexpr char runtime_null_device[] = "/dev/nul";
constexpr char host_null_device[] = "/dev/null";

const char* host_path(const char* path) {
    return crt_is_null_device(path) ? host_null_device : path;
}

}  // namespace

int crt_is_null_device(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < sizeof runtime_null_device - 1; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (runtime_null_device[i] == '/') {
            if (c != '/' && c != '\\') {
                return 0;
            }
        } else if (ascii_lower(c) != runtime_null_device[i]) {
            return 0;
        }
    }
    return path[sizeof runtime_null_device - 1] == '\0';
}

int crt_stat(const char* path, struct stat* st) { return ::stat(host_path(path), st); }

int crt_sopen(const char* path, int flags, int share, mode_t mode) {
    if (share != SH_DENYNO) {
        errno = EINVAL;
        return -1;
    }
    return ::open(host_path(path), flags, mode);
}

std::FILE* crt_fopen(const char* path, const char* mode) {
    return std::fopen(host_path(path), mode);
}

}  // namespace os2emu

int crt_mkdir(const char* path, mode_t mode) noexcept {
    return ::mkdir(os2emu::host_path(path), mode);
}

int crt_open_takes_mode(int flags) noexcept {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int crt_random(void* buffer, size_t n) noexcept {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(bytes + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        got += static_cast<size_t>(r);
    }
    return 0;
}
