// SPDX-License-Identifier: ISC
#include "check/command_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "entropy/command_file.h"
#include "entropy/system_calls.h"
#include "support/log.h"

namespace check {

namespace {

// The loader reads the file in pieces of at most this many characters and
// counts each piece as a line; the copy counts them alike, so that the
// numbers agree.
constexpr std::size_t PIECE_CHARS = entropy::COMMAND_LINE_SIZE - 1;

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

// Writes piece, one of the loader's pieces, with its last word before any
// NUL (what the loader reads of it), the estimate of an accepted line,
// replaced by estimate. The piece must keep its place among the loader's
// pieces: it stays within the loader's buffer, and a piece that its line
// goes on past (cut) keeps its length, the blanks after the estimate given
// or taken to make room. Returns false, having written nothing, when there
// is no room.
bool put_with_estimate(std::FILE* out, const char* piece, std::size_t length, bool cut,
                       double estimate) {
    const std::size_t text = strnlen(piece, length);
    std::size_t end = text;
    while (end > 0 && is_blank(piece[end - 1])) {
        --end;
    }
    std::size_t start = end;
    while (start > 0 && !is_blank(piece[start - 1])) {
        --start;
    }
    // The blanks after the estimate, without the newline that ends a piece.
    const std::size_t rest =
        text == length && text > end && piece[text - 1] == '\n' ? text - 1 : text;
    char word[32];
    const auto word_length =
        static_cast<std::size_t>(std::snprintf(word, sizeof word, SUGGESTED_FORMAT, estimate));
    const std::size_t fixed = start + word_length + (length - rest);
    const std::size_t room = PIECE_CHARS;
    if (fixed > room) {
        return false;
    }
    const std::size_t blanks = cut ? room - fixed : std::min(rest - end, room - fixed);
    std::fwrite(piece, 1, start, out);
    std::fputs(word, out);
    for (std::size_t i = 0; i < blanks; ++i) {
        std::fputc(end + i < rest ? piece[end + i] : ' ', out);
    }
    std::fwrite(piece + rest, 1, length - rest, out);
    return true;
}

// The file at path (a Unix path, mapped) opened as a stream through the
// door; null with errno.
std::FILE* open_stream(const char* path, int flags, const char* mode) {
    const int fd = entropy::sys::open_unix(path, flags | O_CLOEXEC, 0644);
    if (fd == -1) {
        return nullptr;
    }
    std::FILE* stream = entropy::sys::fdopen(fd, mode);
    if (stream == nullptr) {
        entropy::sys::close(fd);
    }
    return stream;
}

// The copy's text, from the file at path, into out. Each line is read
// whole, NUL bytes and all, and cut into the loader's pieces.
bool copy_text(const char* path, std::FILE* out, const LineCheck* checks, int count) {
    std::FILE* in = open_stream(path, O_RDONLY, "r");
    if (in == nullptr) {
        return false;
    }
    char* line = nullptr;
    std::size_t capacity = 0;
    int line_number = 0;
    for (ssize_t length; (length = getline(&line, &capacity, in)) != -1;) {
        const auto size = static_cast<std::size_t>(length);
        for (std::size_t offset = 0; offset < size;) {
            const std::size_t piece = std::min(size - offset, PIECE_CHARS);
            const bool cut = offset + piece < size;
            const LineCheck* row = ran_row(checks, count, ++line_number);
            if (row == nullptr ||
                !put_with_estimate(out, line + offset, piece, cut, row->suggested)) {
                if (row != nullptr) {
                    support::log_error(
                        "no room for the suggested estimate of %.100s line %d -- left as it was",
                        path, line_number);
                }
                std::fwrite(line + offset, 1, piece, out);
            }
            offset += piece;
        }
    }
    std::free(line);
    const bool read = std::ferror(in) == 0;
    entropy::sys::fclose(in);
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
    entropy::sys::fclose(memory);
    if (!read) {
        support::log_error("Couldn't read %.100s for its copy: %s", file,
                           std::strerror(read_errno));
        std::free(text);
        return false;
    }
    std::FILE* out = open_stream(copy, O_WRONLY | O_CREAT | O_TRUNC, "w");
    bool written = out != nullptr && std::fwrite(text, 1, length, out) == length;
    int write_errno = errno;
    if (out != nullptr && entropy::sys::fclose(out) != 0 && written) {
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
