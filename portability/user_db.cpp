#include "portability/user_db.h"

#include <cstdlib>

#include "support/strlcpy.h"

namespace portability {

namespace {

// The answer of a machine without the security driver: user 0 with the
// environment's name, home directory and shell.
char name_buffer[81];
char dir_buffer[261];
char shell_buffer[521];
char password_text[] = "***";
struct passwd record;

const char* env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

}  // namespace

uid_t getuid() { return 0; }

struct passwd* getpwuid(uid_t) {
    support::strlcpy(name_buffer, env_or("USER", "root"), sizeof name_buffer);
    support::strlcpy(dir_buffer, env_or("HOME", "/"), sizeof dir_buffer);
    support::strlcpy(shell_buffer, env_or("COMSPEC", "cmd.exe"), sizeof shell_buffer);
    record.pw_name = name_buffer;
    record.pw_passwd = password_text;
    record.pw_uid = 0;
    record.pw_gid = 0;
    record.pw_dir = dir_buffer;
    record.pw_shell = shell_buffer;
    return &record;
}

}  // namespace portability
