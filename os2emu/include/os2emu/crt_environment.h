// SPDX-License-Identifier: ISC
// The C runtime's environment as a program of the system may trust it. A
// process in secure-execution mode (set-user-ID, set-group-ID, file
// capabilities, or started with an effective identity other than its real
// one) runs with rights that its caller lacks, and its environment is that
// caller's: no setting may come from it there. The target has no such mode,
// so a port gives the runtime's getenv here.
#pragma once

#include "os2emu/export.h"

extern "C" {

// The value of the environment variable name, as getenv gives it; null when
// it is not set, and always null in secure-execution mode.
[[nodiscard]] OS2EMU_API const char* crt_secure_getenv(const char* name) noexcept;
}
