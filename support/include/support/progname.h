// SPDX-License-Identifier: ISC
// The process-wide program name.
#pragma once

namespace support {

// Set once by the main flow ("unknown" until then); used by getopt's
// diagnostics and as the log tag when no tag source was given. Never freed.
extern const char* progname;

// The part of word after its last slash (all of it without one), as a new
// copy; "unknown" (not a copy) for a null word.
[[nodiscard]] const char* get_progname(const char* word);

}  // namespace support
