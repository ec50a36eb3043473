// SPDX-License-Identifier: ISC
#include "os2emu/crt_environment.h"

#include <cstdlib>
#include <sys/auxv.h>

#include "secure_execution.h"

namespace os2emu {

bool secure_execution() noexcept { return getauxval(AT_SECURE) != 0; }

}  // namespace os2emu

const char* crt_secure_getenv(const char* name) noexcept {
    return os2emu::secure_execution() ? nullptr : std::getenv(name);
}
