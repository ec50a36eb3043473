// SPDX-License-Identifier: ISC
#include "users.h"

#include <fstream>

namespace harness {

bool user_exists(uid_t uid) {
    // Each line maps `count` ids from `inside` on.
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0, outside = 0, count = 0;
    while (map >> inside >> outside >> count) {
        if (inside <= uid && uid - inside < count) {
            return true;
        }
    }
    return false;
}

}  // namespace harness
