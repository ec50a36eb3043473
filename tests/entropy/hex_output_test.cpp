// SPDX-License-Identifier: ISC
#include "entropy/hex_output.h"

#include <cstdio>
#include <cstdlib>
#include <string>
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

TEST(WriteHex, ChunkBoundariesGiveThePrintfTextAndOneNewline) {
    const std::size_t chunk = entropy::HEX_CHUNK_BYTES;
    for (std::size_t n : {std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 7}) {
        SCOPED_TRACE(n);
        std::vector<unsigned char> bytes = pattern(n);
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* stream = open_memstream(&text, &size);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(entropy::write_hex(stream, bytes.data(), n), 0);
        std::fclose(stream);
        EXPECT_EQ(std::string(text, size), printf_hex(bytes) + "\n");
        std::free(text);
    }
}

TEST(WriteHex, ReportsAStreamThatCannotBeWritten) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::vector<unsigned char> bytes = pattern(48);
    EXPECT_EQ(entropy::write_hex(full, bytes.data(), bytes.size()), -1);
    std::fclose(full);
}

}  // namespace
