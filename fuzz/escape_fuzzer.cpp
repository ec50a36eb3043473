// SPDX-License-Identifier: ISC
// escape_char and escape_string with random flags, sources and destination
// sizes. The full encoding is the concatenation of escape_char over the
// source; a cut destination must hold the longest run of whole encodings
// that fits before its last byte, always terminated, and the count must be
// the length of the full encoding.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "support/escape.h"

namespace {

constexpr int ALL_FLAGS = 0x1ff;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const int flags = static_cast<int>(fuzz::take_u16(in)) & ALL_FLAGS;
    const std::size_t dst_size = 2 + fuzz::take_byte(in) % 254;
    const unsigned char* src_bytes = nullptr;
    const std::size_t src_length = fuzz::take_bytes(in, in.size, &src_bytes);
    // The encoder reads up to the first NUL; keep the source terminated.
    std::string src(reinterpret_cast<const char*>(src_bytes), src_length);
    src = src.c_str();

    // Each byte on its own, within ESCAPE_CHAR_MAX and between guards.
    std::vector<std::size_t> piece_lengths;
    std::string expected;
    for (std::size_t i = 0; i < src.size(); ++i) {
        fuzz::Guarded out = fuzz::guarded_alloc(support::ESCAPE_CHAR_MAX, 0x5a);
        const int next = static_cast<unsigned char>(src.c_str()[i + 1]);
        char* const begin = reinterpret_cast<char*>(out.data);
        char* const end =
            support::escape_char(begin, static_cast<unsigned char>(src[i]), flags, next);
        FUZZ_CHECK(fuzz::guards_intact(out));
        FUZZ_CHECK(end > begin &&
                   end - begin < static_cast<std::ptrdiff_t>(support::ESCAPE_CHAR_MAX));
        FUZZ_CHECK(*end == '\0');
        FUZZ_CHECK(std::strlen(begin) == static_cast<std::size_t>(end - begin));
        piece_lengths.push_back(static_cast<std::size_t>(end - begin));
        expected.append(begin, end);
        fuzz::guarded_free(out);
    }

    // Room for everything: the whole encoding, and the count says so.
    const std::size_t full_size = 4 * src.size() + 1;
    fuzz::Guarded full = fuzz::guarded_alloc(full_size, 0x5a);
    const int full_count =
        support::escape_string(reinterpret_cast<char*>(full.data), src.c_str(), full_size, flags);
    FUZZ_CHECK(fuzz::guards_intact(full));
    FUZZ_CHECK(full_count == static_cast<int>(expected.size()));
    FUZZ_CHECK(std::string(reinterpret_cast<char*>(full.data)) == expected);
    fuzz::guarded_free(full);

    // A random destination size: the longest prefix of whole encodings.
    std::size_t fits = 0;
    for (std::size_t length : piece_lengths) {
        if (fits + length > dst_size - 1) {
            break;
        }
        fits += length;
    }
    fuzz::Guarded dst = fuzz::guarded_alloc(dst_size, 0x5a);
    const int count =
        support::escape_string(reinterpret_cast<char*>(dst.data), src.c_str(), dst_size, flags);
    FUZZ_CHECK(fuzz::guards_intact(dst));
    FUZZ_CHECK(count == static_cast<int>(expected.size()));
    FUZZ_CHECK(std::memchr(dst.data, '\0', dst_size) != nullptr);
    FUZZ_CHECK(std::string(reinterpret_cast<char*>(dst.data)) == expected.substr(0, fits));
    fuzz::guarded_free(dst);
    return 0;
}
