// SPDX-License-Identifier: ISC
#include "support/progname.h"

#include <cstring>

#include "support/memory.h"

namespace support {

// "unknown" until the main flow sets it, so a diagnostic printed earlier
// still names something.
const char* progname = "unknown";

const char* get_progname(const char* word) {
    if (word == nullptr) {
        return "unknown";
    }
    const char* slash = std::strrchr(word, '/');
    return xstrdup(slash != nullptr ? slash + 1 : word);
}

}  // namespace support
