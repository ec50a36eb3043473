// SPDX-License-Identifier: ISC
#include "entropy/hex_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "entropy/seedwell.h"
#include "entropy/transfer.h"
#include "support/log.h"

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

// What write(fd) leaves in a fresh file, given the file's descriptor.
template <typename F>
std::string file_text_of(F write) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile";
        return "";
    }
    write(fileno(file));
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

// The text that write_hex leaves in a fresh file.
std::string written_text(const std::vector<unsigned char>& bytes, int* result) {
    return file_text_of(
        [&](int fd) { *result = entropy::write_hex(fd, bytes.data(), bytes.size()); });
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

namespace {

// What a call of f writes to standard error, through a file put in its place.
template <typename F>
std::string standard_error_of(F f) {
    return file_text_of([&](int fd) {
        const int saved = dup(STDERR_FILENO);
        dup2(fd, STDERR_FILENO);
        f();
        dup2(saved, STDERR_FILENO);
        close(saved);
    });
}

// A reader that stops reading: a non-blocking pipe that nobody drains. The
// readiness wait is shortened from its 30 seconds to one, the seam that the
// transfer loop keeps for tests.
class StalledReader : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        capacity = fcntl(ends[1], F_GETPIPE_SZ);
        ASSERT_GT(capacity, 0);
        entropy::fd_ready_wait_seconds = 1;
        support::log_init("seedwell", support::INFO, support::USER, 1);
    }
    void TearDown() override {
        entropy::fd_ready_wait_seconds = 30;
        close(ends[0]);
        close(ends[1]);
    }
    int ends[2];
    int capacity = 0;
};

TEST_F(StalledReader, AShortWriteSaysWhatFailedAndHowMuchWentOut) {
    struct Case {
        bool hex;
        std::size_t bytes;
        std::size_t total;  // what the whole output would have been
    };
    const Case cases[] = {{true, 1048576, 2097153}, {false, 1048576, 1048576}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex ? "hex" : "binary");
        // Empty the pipe of the case before.
        char drain[65536];
        while (read(ends[0], drain, sizeof drain) > 0) {
        }
        std::vector<unsigned char> bytes = pattern(c.bytes);
        bool whole = true;
        const std::string err = standard_error_of(
            [&] { whole = entropy::write_output(ends[1], bytes.data(), bytes.size(), c.hex); });
        EXPECT_FALSE(whole);
        const std::string expected =
            "Couldn't write the output: " + std::string(strerror(ETIMEDOUT)) + " (" +
            std::to_string(capacity) + " of " + std::to_string(c.total) +
            " bytes written), exit status 1\r\n";
        EXPECT_EQ(err, expected);
    }
}

}  // namespace
