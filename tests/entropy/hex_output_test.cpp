// SPDX-License-Identifier: ISC
#include "entropy/hex_output.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string printf_hex(const std::vector<unsigned char>& bytes) {
    std::string text;
    char pair[3];
    for (unsigned char b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 131 + 7) % 256);
    }
    return bytes;
}

TEST(HexEncode, MatchesPrintfForEveryByteValue) {
    std::vector<unsigned char> all(256);
    for (int b = 0; b < 256; ++b) {
        all[b] = static_cast<unsigned char>(b);
    }
    std::string text(512 + 1, '#');
    char* end = entropy::hex_encode(text.data(), all.data(), all.size());
    EXPECT_EQ(end, text.data() + 512);
    EXPECT_EQ(text, printf_hex(all) + "#");  // the byte after the text is untouched
}

// The text that write_hex leaves in a fresh file.
std::string written_text(const std::vector<unsigned char>& bytes, int* result) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile";
        return "";
    }
    *result = entropy::write_hex(fileno(file), bytes.data(), bytes.size());
    std::string text;
    char chunk[65536];
    std::size_t got;
    std::rewind(file);
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    std::fclose(file);
    return text;
}

TEST(WriteHex, ChunkBoundariesGiveThePrintfTextAndOneNewline) {
    const std::size_t chunk = entropy::HEX_CHUNK_BYTES;
    for (std::size_t n : {std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 7}) {
        SCOPED_TRACE(n);
        std::vector<unsigned char> bytes = pattern(n);
        int result = -1;
        EXPECT_EQ(written_text(bytes, &result), printf_hex(bytes) + "\n");
        EXPECT_EQ(result, 0);
    }
}

TEST(WriteHex, ReportsADescriptorThatCannotBeWritten) {
    std::vector<unsigned char> bytes = pattern(48);
    for (const char* path : {"/dev/full", "/dev/null"}) {
        SCOPED_TRACE(path);
        // /dev/null opened for reading only: every write fails with EBADF.
        int fd = open(path, std::string(path) == "/dev/full" ? O_WRONLY : O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(entropy::write_hex(fd, bytes.data(), bytes.size()), -1);
        close(fd);
    }
}

}  // namespace
