// SPDX-License-Identifier: ISC
// The provider's timeout setting on arbitrary texts, up to their first NUL
// as the core hands them over. It must be taken exactly when the text is
// digits only and names 1 to 3600 seconds, leading zeros and all, and then
// give that many seconds in milliseconds; any other text must leave the
// setting as it was.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string setting = text.c_str();

    // The seconds the text names, worked out on the digits without their
    // leading zeros: -1 for a text that is no number, 3601 for any beyond.
    long seconds = -1;
    if (!setting.empty() && setting.find_first_not_of("0123456789") == std::string::npos) {
        const std::string digits =
            setting.substr(std::min(setting.find_first_not_of('0'), setting.size()));
        seconds = digits.empty() ? 0 : digits.size() > 4 ? 3601 : std::stol(digits);
    }

    int msec = -7;
    const bool taken = provider::parse_timeout(setting.c_str(), &msec);
    FUZZ_CHECK(taken == (seconds >= 1 && seconds <= 3600));
    FUZZ_CHECK(msec == (taken ? seconds * 1000 : -7));
    return 0;
}
