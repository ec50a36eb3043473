// SPDX-License-Identifier: ISC
#include "user_db.h"

#include <link.h>

#include <cstring>
#include <fstream>

namespace harness {

namespace {

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return file.good();
}

// AddressSanitizer insists on being the first library of a program, so a
// sanitized program gets its runtime preloaded ahead of nss_wrapper. The
// runtime of this process is the one that the tree's programs use.
std::string sanitizer_runtime() {
    std::string found;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, std::size_t, void* data) {
            const char* base = std::strrchr(info->dlpi_name, '/');
            if (base != nullptr && std::strncmp(base, "/libasan.so", 11) == 0) {
                *static_cast<std::string*>(data) = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> user_db_environment(const std::string& dir,
                                                                     const std::string& passwd,
                                                                     const std::string& group) {
    const std::string passwd_path = dir + "/passwd";
    const std::string group_path = dir + "/group";
    if (!write_text(passwd_path, passwd) || !write_text(group_path, group)) {
        return {};
    }
    std::string preload = sanitizer_runtime();
    preload += (preload.empty() ? "" : " ") + std::string(NSS_WRAPPER_LIBRARY);
    return {{"LD_PRELOAD", preload},
            {"NSS_WRAPPER_PASSWD", passwd_path},
            {"NSS_WRAPPER_GROUP", group_path}};
}

}  // namespace harness
