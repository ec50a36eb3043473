// SPDX-License-Identifier: ISC
#include "check/command_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "entropy/system_calls.h"
#include "support/log.h"

namespace check {

namespace {

// The loader reads the file in pieces of this size and counts each piece
// as a line; the copy counts them alike, so that the numbers agree.
constexpr int LINE_BUFFER_SIZE = 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The row of line_number that ran, or null.
const LineCheck* ran_row(const LineCheck* checks, int count, int line_number) {
    for (int i = 0; i < count; ++i) {
        if (checks[i].line_number == line_number && checks[i].ran) {
            return &checks[i];
        }
    }
    return nullptr;
}

// piece with its last word, the estimate of an accepted line, replaced by
// estimate.
void put_with_estimate(std::FILE* out, const char* piece, double estimate) {
    std::size_t end = std::strlen(piece);
    while (end > 0 && is_blank(piece[end - 1])) {
        --end;
    }
    std::size_t start = end;
    while (start > 0 && !is_blank(piece[start - 1])) {
        --start;
    }
    std::fprintf(out, "%.*s%.4g%s", static_cast<int>(start), piece, estimate, piece + end);
}

// The file at path (a Unix path, mapped) opened as a stream through the
// door; null with errno.
std::FILE* open_stream(const char* path, int flags, const char* mode) {
    const int fd = entropy::sys::open(path, flags | O_CLOEXEC, 0644);
    if (fd == -1) {
        return nullptr;
    }
    std::FILE* stream = entropy::sys::fdopen(fd, mode);
    if (stream == nullptr) {
        const int saved = errno;
        entropy::sys::close(fd);
        errno = saved;
    }
    return stream;
}

// The copy's text, from the file at path, into out.
bool copy_text(const char* path, std::FILE* out, const LineCheck* checks, int count) {
    std::FILE* in = open_stream(path, O_RDONLY, "r");
    if (in == nullptr) {
        return false;
    }
    char piece[LINE_BUFFER_SIZE];
    for (int line_number = 1; std::fgets(piece, sizeof piece, in) != nullptr; ++line_number) {
        const LineCheck* row = ran_row(checks, count, line_number);
        if (row != nullptr) {
            put_with_estimate(out, piece, row->suggested);
        } else {
            std::fputs(piece, out);
        }
    }
    const bool read = std::ferror(in) == 0;
    std::fclose(in);
    return read;
}

}  // namespace

bool write_suggested_copy(const char* file, const char* copy, const LineCheck* checks, int count) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* memory = open_memstream(&text, &length);
    if (memory == nullptr) {
        support::log_fatal("Couldn't write %.100s: %s", copy, std::strerror(errno));
    }
    const bool read = copy_text(file, memory, checks, count);
    const int read_errno = errno;
    std::fclose(memory);
    if (!read) {
        support::log_error("Couldn't read %.100s for its copy: %s", file,
                           std::strerror(read_errno));
        std::free(text);
        return false;
    }
    std::FILE* out = open_stream(copy, O_WRONLY | O_CREAT | O_TRUNC, "w");
    bool written = out != nullptr && std::fwrite(text, 1, length, out) == length;
    int write_errno = errno;
    if (out != nullptr && std::fclose(out) != 0 && written) {
        written = false;
        write_errno = errno;
    }
    std::free(text);
    if (!written) {
        support::log_error("Couldn't write %.100s: %s", copy, std::strerror(write_errno));
    }
    return written;
}

}  // namespace check
