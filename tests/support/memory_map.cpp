// SPDX-License-Identifier: ISC
#include "memory_map.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace support_test {

// Finds the mapping around an address by reading the process's own smaps listing, and answers
// questions about huge pages from its flags. Range lines set the current mapping, and the VmFlags
// line that follows within the same block completes it. An address in no mapping gives a zeroed
// result.
Mapping mapping_of(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Mapping current;
    bool inside = false;
    while (std::getline(smaps, line)) {
        // A mapping's first line is its range, "start-end perms ...", in hex.
        std::istringstream words(line);
        std::string first;
        words >> first;
        const std::size_t dash = first.find('-');
        // Attribute lines start with a name ending in a colon, which tells them from ranges even
        // if the name has a hyphen.
        if (dash != std::string::npos && first.back() != ':') {
            current.start = std::stoull(first.substr(0, dash), nullptr, 16);
            current.end = std::stoull(first.substr(dash + 1), nullptr, 16);
            // The end is exclusive, so an address equal to it belongs to the next mapping.
            inside = current.start <= wanted && wanted < current.end;
        } else if (inside && first == "VmFlags:") {
            current.flags = line.substr(line.find(':') + 1);
            return current;
        }
    }
    return Mapping{};
}

bool advised_huge(const Mapping& mapping) {
    std::istringstream words(mapping.flags);
    std::string flag;
    while (words >> flag) {
        if (flag == "hg") {
            return true;
        }
    }
    return false;
}

bool host_has_huge_pages() {
    struct stat st;
    return stat("/sys/kernel/mm/transparent_hugepage", &st) == 0;
}

}  // namespace support_test
