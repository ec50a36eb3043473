// SPDX-License-Identifier: ISC
// Which user ids a test can give files to. A test run by an ordinary user
// as user 0 of a user namespace of its own (as_user_zero.sh) has user 0
// alone; root outside any namespace has them all.
#pragma once

#include <sys/types.h>

namespace harness {

// Whether the process's user namespace maps the user id `uid`.
bool user_exists(uid_t uid);

}  // namespace harness
