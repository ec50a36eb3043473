// SPDX-License-Identifier: ISC
// The entropy command file parser on arbitrary bytes: NUL bytes, lines over
// the 1024-byte line buffer, any number of lines. Every accepted record must
// be whole: a blank-free path and a quote-free command string that fit their
// 1024-byte buffers and are no "undef" path; at most ten words, each
// non-empty and blank-free, ended by a null entry; a fresh back-off; and the
// table ended by its all-zero record. The result must say whether sixteen
// records were accepted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "entropy/command_file.h"
#include "fuzz_check.h"
#include "support/log.h"

namespace {

int file_fd = -1;
char file_path[64];

bool has_blank(const char* s) { return std::strpbrk(s, " \t\n") != nullptr; }

void release_table() {
    entropy::EntropyCommand* table = entropy::entropy_commands;
    if (table == nullptr) {
        return;
    }
    for (entropy::EntropyCommand* record = table; record->path != nullptr; ++record) {
        std::free(record->path);
        std::free(record->command_string);
        for (char* arg : record->args) {
            std::free(arg);
        }
    }
    std::free(table);
    entropy::entropy_commands = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The file lives in memory; the parser opens it anew by its /proc name,
    // a path that the path map leaves alone.
    file_fd = memfd_create("zel_prng_cmds", 0);
    if (file_fd < 0) {
        std::abort();
    }
    std::snprintf(file_path, sizeof file_path, "/proc/self/fd/%d", file_fd);
    // Rejected lines are reported at ERROR; let every message be built.
    support::log_init(nullptr, support::DEBUG3, support::USER, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(file_fd, 0) != 0 ||
        pwrite(file_fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const int result = entropy::load_entropy_commands(file_path);
    FUZZ_CHECK(entropy::entropy_commands != nullptr);
    int count = 0;
    for (const entropy::EntropyCommand* record = entropy::entropy_commands; record->path != nullptr;
         ++record) {
        ++count;
        FUZZ_CHECK(record->command_string != nullptr);
        FUZZ_CHECK(std::strlen(record->path) < 1024 && std::strlen(record->command_string) < 1024);
        FUZZ_CHECK(record->path[0] != '\0' && !has_blank(record->path));
        FUZZ_CHECK(std::strncmp(record->path, "undef", 5) != 0);
        FUZZ_CHECK(std::strchr(record->command_string, '"') == nullptr);
        FUZZ_CHECK(record->badness == 0 && record->penalty == 1);
        int words = 0;
        while (words < entropy::MAX_COMMAND_ARGS && record->args[words] != nullptr) {
            FUZZ_CHECK(record->args[words][0] != '\0' && !has_blank(record->args[words]));
            FUZZ_CHECK(std::strstr(record->command_string, record->args[words]) != nullptr);
            ++words;
        }
        for (int i = words; i <= entropy::MAX_COMMAND_ARGS; ++i) {
            FUZZ_CHECK(record->args[i] == nullptr);
        }
    }
    // The end marker is all zero.
    const entropy::EntropyCommand& end = entropy::entropy_commands[count];
    FUZZ_CHECK(end.command_string == nullptr && end.args[0] == nullptr && end.estimate == 0.0 &&
               end.badness == 0 && end.penalty == 0);
    FUZZ_CHECK(result == (count >= entropy::MIN_ENTROPY_COMMANDS ? 0 : -1));
    release_table();
    return 0;
}
