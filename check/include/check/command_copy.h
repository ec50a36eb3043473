// SPDX-License-Identifier: ISC
// A copy of a checked command file with the suggested estimates.
#pragma once

#include "check/command_check.h"

namespace check {

// Writes to copy (a Unix path, mapped) the command file at file (mapped,
// as the loader maps it) line for line, comments and order kept, with the
// estimate of every line that ran replaced by its suggested estimate; the
// other lines stay as they are, byte for byte. A line with no room for the
// new estimate within the loader's line buffer is logged and left as it
// is, so that every line keeps its number. The file is read whole before
// the copy is written, so copy may name file itself. Returns false, having
// logged why, when either cannot be read or written.
bool write_suggested_copy(const char* file, const char* copy, const LineCheck* checks, int count);

}  // namespace check
