// SPDX-License-Identifier: ISC
// The platform's names (device names, the runtime's null device) compare
// without regard to case. Only the ASCII letters fold, whatever the host's
// locale says, as on the platform. Private to the stand-in.
#pragma once

namespace os2emu {

// c with an ASCII capital turned into its small letter; any other byte
// unchanged.
[[nodiscard]] constexpr unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace os2emu
