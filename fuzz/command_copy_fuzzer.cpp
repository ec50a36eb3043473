// SPDX-License-Identifier: ISC
// The suggested copy of a command file on arbitrary files. The input gives a
// mask of which accepted lines ran, a suggested estimate for each, and the
// file; the loader reads the file, as seedwell-check's rows come from it,
// and the copy is written. Read as the loader reads it, in pieces of at most
// 1023 bytes each counted as a line, the copy must have the file's pieces,
// those of every line that did not run byte for byte; and loaded, it must
// give the file's records with the estimate of each line that ran replaced
// by its suggested one, to the four digits that the copy writes, unless the
// line has no room for it in the loader's buffer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "check/command_copy.h"
#include "entropy/command_file.h"
#include "fuzz_check.h"
#include "support/log.h"

namespace {

constexpr std::size_t LINE_BUFFER_SIZE = 1024;

struct MemoryFile {
    int fd;
    char path[64];
};

MemoryFile file;
MemoryFile copy;

MemoryFile memory_file(const char* name) {
    MemoryFile m{memfd_create(name, 0), {}};
    if (m.fd < 0) {
        std::abort();
    }
    std::snprintf(m.path, sizeof m.path, "/proc/self/fd/%d", m.fd);
    return m;
}

std::string read_all(const MemoryFile& m) {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t n = pread(m.fd, buffer, sizeof buffer, offset);
        FUZZ_CHECK(n >= 0);
        if (n == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

// text cut as the loader's fgets cuts it: through each newline, and at
// most LINE_BUFFER_SIZE - 1 bytes.
std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && end - start < LINE_BUFFER_SIZE - 1) {
            if (text[end++] == '\n') {
                break;
            }
        }
        result.push_back(text.substr(start, end - start));
        start = end;
    }
    return result;
}

struct Record {
    int line_number;
    double estimate;
    std::string path;
    std::string command_string;
    std::vector<std::string> args;
};

// The records of the command file at path, the loader's table released.
std::vector<Record> load(const char* path) {
    (void)entropy::load_entropy_commands(path);
    std::vector<Record> records;
    entropy::EntropyCommand* table = entropy::entropy_commands;
    for (entropy::EntropyCommand* record = table; record->path != nullptr; ++record) {
        Record r{record->line_number, record->estimate, record->path, record->command_string, {}};
        for (char* arg : record->args) {
            if (arg != nullptr) {
                r.args.push_back(arg);
            }
            std::free(arg);
        }
        std::free(record->path);
        std::free(record->command_string);
        records.push_back(r);
    }
    std::free(table);
    entropy::entropy_commands = nullptr;
    return records;
}

// Suggested estimates as seedwell-check makes them: zero, or a positive
// number of at most four significant digits.
double suggested_value(unsigned selector) {
    static const double values[] = {0.0, 1e-9, 0.0001234, 0.5, 1.0, 7.25, 123456.0, 1.5e30};
    return selector < 8 ? values[selector] : (selector - 8) / 64.0;
}

bool same_double(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Both files live in memory, named by their /proc names, which the path
    // map leaves alone.
    file = memory_file("zel_prng_cmds");
    copy = memory_file("zel_prng_cmds.copy");
    support::log_init(nullptr, support::DEBUG3, support::USER, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const unsigned mask = fuzz::take_u32(in);
    unsigned selectors[8];
    for (unsigned& selector : selectors) {
        selector = fuzz::take_byte(in);
    }
    const std::string text(reinterpret_cast<const char*>(in.data), in.size);
    if (ftruncate(file.fd, 0) != 0 ||
        pwrite(file.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ftruncate(copy.fd, 0) != 0) {
        std::abort();
    }

    const std::vector<Record> records = load(file.path);
    std::vector<check::LineCheck> checks(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        checks[i].line_number = records[i].line_number;
        checks[i].loaded = true;
        checks[i].ran = (mask >> (i % 32)) & 1;
        checks[i].suggested = suggested_value(selectors[i % 8]);
    }
    FUZZ_CHECK(check::write_suggested_copy(file.path, copy.path, checks.data(),
                                           static_cast<int>(checks.size())));

    const std::vector<std::string> file_pieces = pieces(text);
    const std::vector<std::string> copy_pieces = pieces(read_all(copy));
    FUZZ_CHECK(copy_pieces.size() == file_pieces.size());
    std::vector<const check::LineCheck*> ran(file_pieces.size() + 1, nullptr);
    for (const check::LineCheck& row : checks) {
        if (row.ran) {
            ran[static_cast<std::size_t>(row.line_number)] = &row;
        }
    }
    for (std::size_t i = 0; i < file_pieces.size(); ++i) {
        FUZZ_CHECK(ran[i + 1] != nullptr || copy_pieces[i] == file_pieces[i]);
        // A piece that is cut keeps its length, or the pieces after it
        // would move.
        if (file_pieces[i].back() != '\n' && i + 1 < file_pieces.size()) {
            FUZZ_CHECK(copy_pieces[i].size() == file_pieces[i].size());
        }
    }

    const std::vector<Record> copied = load(copy.path);
    FUZZ_CHECK(copied.size() == records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& a = records[i];
        const Record& b = copied[i];
        FUZZ_CHECK(b.line_number == a.line_number && b.path == a.path &&
                   b.command_string == a.command_string && b.args == a.args);
        if (checks[i].ran) {
            char written[64];
            const int n = std::snprintf(written, sizeof written, "%.4g", checks[i].suggested);
            const std::size_t piece = static_cast<std::size_t>(a.line_number) - 1;
            const bool left = copy_pieces[piece] == file_pieces[piece];
            // Left as it was only where the piece could not take the new
            // estimate in place of its last word.
            FUZZ_CHECK(b.estimate == std::strtod(written, nullptr) ||
                       (left && file_pieces[piece].size() + static_cast<std::size_t>(n) >
                                    LINE_BUFFER_SIZE - 1));
        } else {
            FUZZ_CHECK(same_double(b.estimate, a.estimate));
        }
    }
    return 0;
}
