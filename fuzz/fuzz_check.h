// SPDX-License-Identifier: ISC
// What every fuzz target shares: a check that reports through the
// sanitizers' own channel (libFuzzer runs with the target's standard output
// and error closed) and stops the run, and guard bytes around caller buffers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sanitizer/common_interface_defs.h>

#define FUZZ_CHECK(condition)                                                                 \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            __sanitizer_report_error_summary("fuzz check failed: " #condition " at " __FILE__ \
                                             ":" FUZZ_STRINGIFY(__LINE__));                   \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)
#define FUZZ_STRINGIFY(x) FUZZ_STRINGIFY_(x)
#define FUZZ_STRINGIFY_(x) #x

namespace fuzz {

inline constexpr std::size_t GUARD_SIZE = 32;
inline constexpr unsigned char GUARD_BYTE = 0xa5;

// A caller buffer of `size` bytes between two guard areas, all in one block,
// so that a write past either end lands in a guard and is seen even where
// AddressSanitizer would not look. The buffer starts filled with fill.
struct Guarded {
    unsigned char* block;
    unsigned char* data;
    std::size_t size;
};

inline Guarded guarded_alloc(std::size_t size, unsigned char fill) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + 2 * GUARD_SIZE));
    std::memset(block, GUARD_BYTE, GUARD_SIZE);
    std::memset(block + GUARD_SIZE, fill, size);
    std::memset(block + GUARD_SIZE + size, GUARD_BYTE, GUARD_SIZE);
    return Guarded{block, block + GUARD_SIZE, size};
}

inline bool guards_intact(const Guarded& g) {
    for (std::size_t i = 0; i < GUARD_SIZE; ++i) {
        if (g.block[i] != GUARD_BYTE || g.data[g.size + i] != GUARD_BYTE) {
            return false;
        }
    }
    return true;
}

inline void guarded_free(Guarded& g) {
    std::free(g.block);
    g = Guarded{nullptr, nullptr, 0};
}

// One environment variable that a target sets anew on every input. setenv
// copies each value and never releases the one it replaces, which millions
// of inputs pile up until the run hits its memory limit; a slot keeps one
// buffer per variable and hands it to the environment itself.
struct VariableSlot {
    const char* name;
    char text[1024];  // "name=value"
};

// Sets the variable to value (cut to the slot), or unsets it for null.
inline void set_variable(VariableSlot& slot, const char* value) {
    if (value == nullptr) {
        unsetenv(slot.name);
        return;
    }
    std::snprintf(slot.text, sizeof slot.text, "%s=%s", slot.name, value);
    putenv(slot.text);
}

// The fuzz input, read front to back; past its end every read gives zeros.
struct Input {
    const unsigned char* data;
    std::size_t size;
};

inline unsigned take_byte(Input& in) {
    if (in.size == 0) {
        return 0;
    }
    --in.size;
    return *in.data++;
}

inline unsigned take_u16(Input& in) {
    unsigned low = take_byte(in);
    return low | (take_byte(in) << 8);
}

inline unsigned take_u32(Input& in) {
    unsigned low = take_u16(in);
    return low | (take_u16(in) << 16);
}

// Up to max bytes (fewer when the input runs out); returns how many.
inline std::size_t take_bytes(Input& in, std::size_t max, const unsigned char** out) {
    std::size_t n = max < in.size ? max : in.size;
    *out = in.data;
    in.data += n;
    in.size -= n;
    return n;
}

// A text of take_u16(in) % limit bytes (fewer when the input runs out), NULs
// and all; a caller that wants a C string reads it through c_str().
inline std::string take_string(Input& in, std::size_t limit) {
    const unsigned char* bytes = nullptr;
    const std::size_t n = take_bytes(in, take_u16(in) % limit, &bytes);
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace fuzz
