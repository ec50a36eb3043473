// SPDX-License-Identifier: ISC
// A user database of a test's own, through nss_wrapper: the account lookups
// of a program started with these settings read passwd and group files of
// the test instead of the machine's. Nothing that another process does to
// the machine's files (useradd, userdel) reaches them, and no privilege is
// needed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace harness {

// Writes the passwd and group texts into dir (which must exist) and returns
// the environment entries that make a program's lookups read them:
// LD_PRELOAD (the sanitizer runtime of this process first, when it has one,
// then nss_wrapper), NSS_WRAPPER_PASSWD and NSS_WRAPPER_GROUP. Returns no
// entries when a file cannot be written.
std::vector<std::pair<std::string, std::string>> user_db_environment(const std::string& dir,
                                                                     const std::string& passwd,
                                                                     const std::string& group);

}  // namespace harness
