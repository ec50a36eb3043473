// SPDX-License-Identifier: ISC
#include "settings.h"

namespace provider {

bool parse_timeout(const char* text, int* msec) {
    long seconds = 0;
    if (*text == '\0') {
        return false;
    }
    for (const char* c = text; *c != '\0'; c++) {
        // Past an hour no digit can bring it back, and the sum stays small.
        if (*c < '0' || *c > '9' || seconds > 3600) {
            return false;
        }
        seconds = seconds * 10 + (*c - '0');
    }
    if (seconds < 1 || seconds > 3600) {
        return false;
    }
    *msec = static_cast<int>(seconds * 1000);
    return true;
}

}  // namespace provider
