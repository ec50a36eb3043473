// SPDX-License-Identifier: ISC
#include "portability/user_db.h"

#include <cstring>

#include "os2emu/crt_environment.h"
#include "support/memory.h"
#include "support/strlcpy.h"
#include "wardlex.h"

namespace portability {

namespace {

// Text widths of the account fields, in characters, as the library hands
// them out; each buffer has one byte more for a NUL that no lookup
// overwrites.
constexpr std::size_t NAME_CHARS = WARDLEX_NAME_CHARS;
constexpr std::size_t TEXT_CHARS = WARDLEX_TEXT_CHARS;
constexpr std::size_t PATH_CHARS = WARDLEX_PATH_CHARS;
constexpr std::size_t COMMAND_CHARS = WARDLEX_COMMAND_CHARS;

// The one password record of the process, refilled by every lookup.
char name_buffer[NAME_CHARS + 1];
char comment_buffer[TEXT_CHARS + 1];
char dir_buffer[PATH_CHARS + 1];
char shell_buffer[COMMAND_CHARS + 1];
char password_text[] = "***";
struct passwd record;

// The copy of the shell text that pw_shell points at; it stays valid until
// the next lookup, which releases it.
char* shell_copy;

// In secure-execution mode the fallback: the caller would choose the home.
const char* env_or(const char* name, const char* fallback) {
    const char* value = crt_secure_getenv(name);
    return value != nullptr ? value : fallback;
}

// Asks the library for the account pw->pw_uid. The name buffer is not
// cleared first, so the request also carries the name of the previous
// lookup; the driver looks a non-negative id up by id. Without the driver
// the record becomes user 0 with the environment's name, home directory and
// shell, and the result 0. Returns the library's result.
APIRET fill_passwd_record(struct passwd* pw) {
    char command[COMMAND_CHARS + 1] = {};
    LONG uid = static_cast<LONG>(pw->pw_uid);
    LONG gid = 0;
    UserQueryInfo query{};
    query.cb = sizeof query;
    query.pszName = pw->pw_name;
    query.cbName = NAME_CHARS;
    query.puid = &uid;
    query.pszComment = pw->pw_gecos;
    query.cbComment = TEXT_CHARS;
    query.pszCommand = command;
    query.cbCommand = COMMAND_CHARS;
    query.pszHomeDir = pw->pw_dir;
    query.cbHomeDir = PATH_CHARS;
    query.pgid = &gid;
    query.pszShell = pw->pw_shell;
    query.cbShell = COMMAND_CHARS;
    APIRET rc = DosUserQuery(&query);

    if (rc == ERROR_FILE_NOT_FOUND) {
        pw->pw_uid = 0;
        pw->pw_gid = 0;
        support::strlcpy(pw->pw_name, env_or("USER", "root"), NAME_CHARS + 1);
        support::strlcpy(pw->pw_dir, env_or("HOME", "/"), PATH_CHARS + 1);
        support::strlcpy(pw->pw_shell, env_or("COMSPEC", "cmd.exe"), COMMAND_CHARS + 1);
        return NO_ERROR;
    }
    if (rc == NO_ERROR) {
        pw->pw_uid = static_cast<uid_t>(uid);
        pw->pw_gid = static_cast<gid_t>(gid);
        // An account without a shell of its own runs its command.
        if (pw->pw_shell[0] == '\0') {
            support::strlcpy(pw->pw_shell, command, COMMAND_CHARS + 1);
        }
    }
    return rc;
}

// Points pw_shell at a copy of the shell text that ends at its first blank
// outside double quotes, so a quoted program path with blanks survives whole
// and the arguments after it are dropped. The static buffer keeps the full
// text. An empty shell is left as it is.
void cut_shell_command(struct passwd* pw) {
    if (pw->pw_shell == nullptr || pw->pw_shell[0] == '\0') {
        return;
    }
    std::size_t length = std::strlen(pw->pw_shell);
    shell_copy = static_cast<char*>(support::xcalloc(length + 2, 1));
    std::memcpy(shell_copy, pw->pw_shell, length);
    bool quoted = false;
    for (char* c = shell_copy; *c != '\0'; ++c) {
        if (*c == '"') {
            quoted = !quoted;
        } else if (*c == ' ' && !quoted) {
            *c = '\0';
        }
    }
    pw->pw_shell = shell_copy;
}

}  // namespace

uid_t getuid() {
    LONG uid = -1;
    if (DosUserQueryCurrent(nullptr, 0, &uid) == ERROR_FILE_NOT_FOUND) {
        return 0;
    }
    return static_cast<uid_t>(uid);
}

struct passwd* getpwuid(uid_t uid) {
    if (shell_copy != nullptr) {
        support::xfree(shell_copy);
        shell_copy = nullptr;
    }
    record.pw_name = name_buffer;
    record.pw_passwd = password_text;
    record.pw_uid = uid;
    record.pw_gecos = comment_buffer;
    record.pw_dir = dir_buffer;
    record.pw_shell = shell_buffer;
    if (fill_passwd_record(&record) != NO_ERROR) {
        return nullptr;
    }
    cut_shell_command(&record);
    return &record;
}

}  // namespace portability
