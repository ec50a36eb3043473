// SPDX-License-Identifier: ISC
// The POSIX user database, answered through the user-control library. They
// keep their POSIX names inside this namespace and never replace the C
// library's own.
#pragma once

#include <pwd.h>
#include <sys/types.h>

namespace portability {

// The user id of the calling process: the driver's answer, 0 without the
// driver, -1 after any other failure of the library.
[[nodiscard]] uid_t getuid();

// The password record of uid, refilled by every call and valid until the
// next one; null when the library fails other than by a missing driver.
// Without the driver it is user 0 with the name, home and shell of USER,
// HOME and COMSPEC ("root", "/", "cmd.exe" when unset, and always in
// secure-execution mode, whose environment is the caller's).
[[nodiscard]] struct passwd* getpwuid(uid_t uid);

}  // namespace portability
