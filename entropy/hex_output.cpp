// SPDX-License-Identifier: ISC
#include "entropy/hex_output.h"

#include <array>
#include <cerrno>

#include <openssl/crypto.h>

#include "entropy/transfer.h"

namespace entropy {

namespace {

// Both digits of every byte value, so encoding is one table load per byte.
constexpr std::array<char, 512> make_hex_pairs() {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int b = 0; b < 256; ++b) {
        pairs[2 * b] = digits[b >> 4];
        pairs[2 * b + 1] = digits[b & 0x0f];
    }
    return pairs;
}

constexpr std::array<char, 512> hex_pairs = make_hex_pairs();

}  // namespace

char* hex_encode(char* out, const unsigned char* in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[0] = hex_pairs[2 * in[i]];
        out[1] = hex_pairs[2 * in[i] + 1];
        out += 2;
    }
    return out;
}

int write_hex(int fd, const unsigned char* in, std::size_t n, std::size_t* written) {
    // The text goes out through the descriptor, not through stdio, which
    // gives up on a non-blocking output at its first EAGAIN.
    char text[2 * HEX_CHUNK_BYTES + 1];
    std::size_t done = 0;
    std::size_t sent = 0;
    bool last = false;
    int result = 0;
    while (!last && result == 0) {
        std::size_t chunk = n - done < HEX_CHUNK_BYTES ? n - done : HEX_CHUNK_BYTES;
        char* end = hex_encode(text, in + done, chunk);
        done += chunk;
        last = done == n;
        if (last) {
            *end++ = '\n';
        }
        std::size_t length = static_cast<std::size_t>(end - text);
        std::size_t moved = 0;
        if (write_all(fd, text, length, &moved) != length) {
            result = -1;
        }
        sent += moved;
    }
    // The text is the output itself; it leaves no copy behind on the stack.
    const int saved = errno;
    OPENSSL_cleanse(text, 2 * (n < HEX_CHUNK_BYTES ? n : HEX_CHUNK_BYTES) + 1);
    errno = saved;
    if (written != nullptr) {
        *written = sent;
    }
    return result;
}

}  // namespace entropy
