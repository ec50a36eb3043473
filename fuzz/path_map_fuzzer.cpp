// SPDX-License-Identifier: ISC
// map_unix_path and map_unix_path_checked with random paths, buffer sizes
// and values of TMP, TEMP, UNIXROOT and ETC (each unset, empty or random).
// Neither may write outside the caller's buffer, and both must give what the
// table gives, worked out here on its own: the mapping in full when it fits,
// and from the checked call ENAMETOOLONG with a terminated buffer when not.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "portability/path_map.h"
#include "support/log.h"

namespace {

fuzz::VariableSlot variables[] = {{"TMP", {}}, {"TEMP", {}}, {"UNIXROOT", {}}, {"ETC", {}}};

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string with_slash(const std::string& dir) {
    return !dir.empty() && is_separator(dir.back()) ? dir : dir + "/";
}

const char* set_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The table's answer for path under the current environment.
std::string expected_mapping(const std::string& path) {
    if (starts_with(path, "/dev/null")) {
        return "/dev/nul";
    }
    if (starts_with(path, "/tmp/")) {
        for (const char* name : {"TMP", "TEMP"}) {
            if (const char* dir = set_value(name)) {
                return with_slash(dir) + path.substr(5);
            }
        }
    }
    if (starts_with(path, "/etc/")) {
        if (const char* root = set_value("UNIXROOT")) {
            std::string base = root;
            if (is_separator(base.back())) {
                base.pop_back();
            }
            return with_slash(base + "/etc/") + path.substr(5);
        }
        if (const char* etc = set_value("ETC")) {
            return with_slash(etc) + path.substr(5);
        }
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The root rows log their mapping at DEBUG1; let those lines be built.
    support::log_init(nullptr, support::DEBUG1, support::USER, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const unsigned presence = fuzz::take_byte(in);
    const std::size_t out_size = 1 + fuzz::take_u16(in) % 400;
    // The path starts with one of the table's prefixes more often than not.
    constexpr const char* PREFIXES[] = {"",      "/dev/null", "/tmp/",
                                        "/etc/", "/tmp",      "/etc/zel/zel_prng_cmds"};
    const std::string path =
        std::string(PREFIXES[fuzz::take_byte(in) % 6]) + fuzz::take_string(in, 600).c_str();
    for (int i = 0; i < 4; ++i) {
        const std::string value = fuzz::take_string(in, 600).c_str();
        fuzz::set_variable(variables[i], (presence & (1u << i)) ? value.c_str() : nullptr);
    }
    const std::string expected = expected_mapping(path);

    fuzz::Guarded out = fuzz::guarded_alloc(out_size, 0x5a);
    char* const result =
        portability::map_unix_path(path.c_str(), reinterpret_cast<char*>(out.data), out_size);
    FUZZ_CHECK(result == reinterpret_cast<char*>(out.data));
    FUZZ_CHECK(fuzz::guards_intact(out));
    if (expected.size() < out_size) {
        FUZZ_CHECK(std::string(result) == expected);
    } else {
        // Cut: the room holds the start of the mapping, with or without a
        // terminator, and nothing else.
        const void* nul = std::memchr(out.data, '\0', out_size);
        const std::size_t kept =
            nul != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - out.data)
                : out_size;
        FUZZ_CHECK(expected.compare(0, kept, result, kept) == 0);
    }
    fuzz::guarded_free(out);

    fuzz::Guarded checked = fuzz::guarded_alloc(portability::MAPPED_PATH_SIZE, 0x5a);
    errno = 0;
    const int status =
        portability::map_unix_path_checked(path.c_str(), reinterpret_cast<char*>(checked.data));
    FUZZ_CHECK(fuzz::guards_intact(checked));
    FUZZ_CHECK(std::memchr(checked.data, '\0', checked.size) != nullptr);
    if (expected.size() <= portability::MAPPED_PATH_MAX) {
        FUZZ_CHECK(status == 0);
        FUZZ_CHECK(std::string(reinterpret_cast<char*>(checked.data)) == expected);
    } else {
        FUZZ_CHECK(status == -1 && errno == ENAMETOOLONG);
    }
    fuzz::guarded_free(checked);
    return 0;
}
