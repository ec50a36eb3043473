// SPDX-License-Identifier: ISC
#include "os2emu/host_kelmdd.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelmdd/records.h"
#include "os2emu/crt_environment.h"
#include "os2emu/devices.h"
#include "scoped_lock.h"

// The device speaks the driver's records through the protocol's layout
// definitions, the ones the library uses, so the two sides cannot drift apart.
using namespace kelmdd;

namespace os2emu {

const char* host_process_dir = "/proc";

namespace {

constexpr APIRET WRITE_PROTECT = DRIVER_ERROR_BASE | DRIVER_STATUS_WRITE_PROTECT;
constexpr APIRET UNKNOWN_UNIT = DRIVER_ERROR_BASE | DRIVER_STATUS_UNKNOWN_UNIT;
constexpr APIRET UNKNOWN_COMMAND = DRIVER_ERROR_BASE | DRIVER_STATUS_UNKNOWN_COMMAND;
constexpr APIRET BAD_LENGTH = DRIVER_ERROR_BASE | DRIVER_STATUS_BAD_LENGTH;
constexpr APIRET GENERAL_FAILURE = DRIVER_ERROR_BASE | DRIVER_STATUS_GENERAL_FAILURE;
constexpr APIRET INVALID_PARAMETER = DRIVER_ERROR_BASE | DRIVER_STATUS_INVALID_PARAMETER;

// Room for the strings of one host account; a larger one is a general
// failure.
constexpr std::size_t ACCOUNT_BUFFER = 16384;

// The host enumerates its accounts through one process-wide cursor.
pthread_mutex_t account_list_lock = PTHREAD_MUTEX_INITIALIZER;

struct HostAccount {
    struct passwd pw;
    char strings[ACCOUNT_BUFFER];
};

// Looks the account up by uid or name with the C library's reentrant calls.
// Returns NO_ERROR, UNKNOWN_UNIT when there is none, GENERAL_FAILURE when
// the lookup itself fails. Some sources of accounts report a missing one
// as ENOENT or ESRCH instead of with no error, which still means none.
APIRET find_account(bool by_id, uid_t uid, const char* name, HostAccount* account) {
    struct passwd* found = nullptr;
    int error =
        by_id ? ::getpwuid_r(uid, &account->pw, account->strings, sizeof account->strings, &found)
              : ::getpwnam_r(name, &account->pw, account->strings, sizeof account->strings, &found);
    if (found != nullptr) {
        return NO_ERROR;
    }
    return error == 0 || error == ENOENT || error == ESRCH ? UNKNOWN_UNIT : GENERAL_FAILURE;
}

// The selector of host account uid: the id, and the account's name, or an
// empty one when the host has no account of that id.
void put_user_selector(unsigned char* selector, uid_t uid) {
    HostAccount account;
    const char* name =
        find_account(true, uid, nullptr, &account) == NO_ERROR ? account.pw.pw_name : nullptr;
    put_selector(selector, static_cast<long>(uid), name);
}

// The real user id of host process pid, from the first field of the Uid
// line of its status; false when there is no such process.
bool process_user(std::uint32_t pid, uid_t* uid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%lu/status", static_cast<unsigned long>(pid));
    std::FILE* status = std::fopen(path, "re");
    if (status == nullptr) {
        return false;
    }
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        unsigned long real = 0;
        if (std::sscanf(line, "Uid: %lu", &real) == 1) {
            *uid = static_cast<uid_t>(real);
            found = true;
        }
    }
    std::fclose(status);
    return found;
}

APIRET query_by_pid(const unsigned char* params, ULONG params_length, unsigned char* data,
                    ULONG data_length) {
    if (params == nullptr || params_length < NUMBER_SIZE) {
        return INVALID_PARAMETER;
    }
    if (data == nullptr || data_length < SELECTOR_SIZE) {
        return INVALID_PARAMETER;
    }
    std::uint32_t pid = get_le32(params, 0);
    uid_t uid = 0;
    if (pid == 0xFFFFFFFF) {
        uid = ::getuid();
    } else if (!process_user(pid, &uid)) {
        return UNKNOWN_UNIT;
    }
    put_user_selector(data, uid);
    return NO_ERROR;
}

APIRET query_pids(unsigned char* data, ULONG data_length) {
    if (data == nullptr || data_length < PIDS_REPLY_SIZE) {
        return INVALID_PARAMETER;
    }
    DIR* proc = ::opendir(host_process_dir);
    if (proc == nullptr) {
        return GENERAL_FAILURE;
    }
    std::memset(data, 0, PIDS_REPLY_SIZE);
    std::uint32_t count = 0;
    while (struct dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || *end != '\0' || pid >= 65536) {
            continue;
        }
        data[PIDS_BITMAP + pid / 8] |= static_cast<unsigned char>(1u << (pid % 8));
        ++count;
    }
    ::closedir(proc);
    // The leading word carries the number of ids in the bitmap.
    put_le32(data, PIDS_VALUE, count);
    return NO_ERROR;
}

APIRET query_sessman(unsigned char* data, ULONG data_length) {
    if (data == nullptr || data_length < NUMBER_SIZE) {
        return INVALID_PARAMETER;
    }
    pid_t leader = ::getsid(0);
    if (leader == -1) {
        return GENERAL_FAILURE;
    }
    put_le32(data, 0, static_cast<std::uint32_t>(leader));
    return NO_ERROR;
}

// The caller's memory at a 32-bit flat address, as a descriptor carries it.
unsigned char* memory_at(std::uint32_t address) {
    return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
}

// An account record as the driver answers: never a password.
void put_account(unsigned char* record, const struct passwd& pw) {
    std::memset(record, 0, ACCOUNT_SIZE);
    put_le32(record, ACCOUNT_UID, pw.pw_uid);
    put_le32(record, ACCOUNT_GID, pw.pw_gid);
    put_text(record, ACCOUNT_NAME, NAME_CHARS, pw.pw_name);
    put_text(record, ACCOUNT_COMMENT, TEXT_CHARS, pw.pw_gecos);
    put_text(record, ACCOUNT_HOME_DIR, PATH_CHARS, pw.pw_dir);
    put_text(record, ACCOUNT_SHELL, COMMAND_CHARS, pw.pw_shell);
}

APIRET user_query(const TransferDescriptor& request, TransferDescriptor* reply) {
    if (request.address == 0 || request.length < SELECTOR_SIZE) {
        return INVALID_PARAMETER;
    }
    const unsigned char* selector = memory_at(request.address);
    const std::int32_t id = static_cast<std::int32_t>(get_le32(selector, SELECTOR_ID));
    char name[NAME_CHARS + 1];
    get_text(name, sizeof name, selector, SELECTOR_NAME, NAME_CHARS);

    HostAccount account;
    APIRET rc = find_account(id >= 0, static_cast<uid_t>(id), name, &account);
    if (rc != NO_ERROR) {
        return rc;
    }
    reply->needed = ACCOUNT_SIZE;
    if (reply->address == 0 || reply->length < ACCOUNT_SIZE) {
        return BAD_LENGTH;
    }
    put_account(memory_at(reply->address), account.pw);
    reply->length = ACCOUNT_SIZE;
    return NO_ERROR;
}

// One UserSelector per host account, as many as the reply buffer holds;
// needed says how many bytes the whole list takes.
APIRET user_list(TransferDescriptor* reply) {
    unsigned char* out = reply->address != 0 ? memory_at(reply->address) : nullptr;
    const std::uint32_t room = out != nullptr ? reply->length : 0;
    std::uint32_t written = 0;
    std::uint32_t needed = 0;
    ScopedLock guard(account_list_lock);
    ::setpwent();
    HostAccount account;
    struct passwd* entry = nullptr;
    while (::getpwent_r(&account.pw, account.strings, sizeof account.strings, &entry) == 0 &&
           entry != nullptr) {
        needed += SELECTOR_SIZE;
        if (written + SELECTOR_SIZE > room) {
            continue;
        }
        put_selector(out + written, static_cast<long>(entry->pw_uid), entry->pw_name);
        written += SELECTOR_SIZE;
    }
    ::endpwent();
    reply->length = written;
    reply->needed = needed;
    return NO_ERROR;
}

// A request of the described form (the account query and list): reads the
// two TransferDescriptors, answers and hands the reply descriptor back.
APIRET answer_described_request(ULONG function, PVOID params, ULONG params_length, PVOID data,
                                ULONG data_length) {
    if (params == nullptr || params_length < sizeof(TransferDescriptor) || data == nullptr ||
        data_length < sizeof(TransferDescriptor)) {
        return INVALID_PARAMETER;
    }
    TransferDescriptor request;
    TransferDescriptor reply;
    std::memcpy(&request, params, sizeof request);
    std::memcpy(&reply, data, sizeof reply);
    APIRET rc = function == REQ_USER_QUERY ? user_query(request, &reply) : user_list(&reply);
    std::memcpy(data, &reply, sizeof reply);
    return rc;
}

APIRET host_ioctl(void*, ULONG category, ULONG function, PVOID params, ULONG params_length, PULONG,
                  PVOID data, ULONG data_length, PULONG) {
    if (category != DRIVER_CATEGORY) {
        return UNKNOWN_COMMAND;
    }
    auto* param_bytes = static_cast<unsigned char*>(params);
    auto* data_bytes = static_cast<unsigned char*>(data);
    switch (function) {
    case REQ_QUERY_BY_PID:
        return query_by_pid(param_bytes, params_length, data_bytes, data_length);
    case REQ_QUERY_PIDS:
        return query_pids(data_bytes, data_length);
    case REQ_QUERY_SESSMAN:
        return query_sessman(data_bytes, data_length);
    case REQ_USER_QUERY:
    case REQ_USER_LIST:
        return answer_described_request(function, params, params_length, data, data_length);
    // The host keeps no access lists.
    case REQ_ACL_QUERY:
    case REQ_ACL_LIST:
        return UNKNOWN_UNIT;
    case REQ_CHECK_ACTION:
    case REQ_CHECK_KILL:
    case REQ_KILL_PROCESS:
    case REQ_UNSET_EFFECTIVE_USER:
    case REQ_USER_CHANGE:
    case REQ_USER_ADD:
    case REQ_USER_DEL:
    case REQ_USER_REGISTER:
    case REQ_ACL_UPDATE:
    case REQ_USER_UPDATE:
    case REQ_ACL_ADD:
    case REQ_ACL_SET:
    case REQ_GET_ACTION:
        return WRITE_PROTECT;
    default:
        return UNKNOWN_COMMAND;
    }
}

// Installed before main runs, unless the environment asks for a machine
// without the driver. A process in secure-execution mode always has it, as
// a caller on the target cannot take the system's driver away: without it
// the process would take its user's home from the caller's HOME.
__attribute__((constructor)) void install_at_load() {
    const char* choice = crt_secure_getenv("OS2EMU_KELMDD");
    if (choice == nullptr || std::strcmp(choice, "host") == 0) {
        install_host_kelmdd();
    }
}

}  // namespace

bool install_host_kelmdd() {
    return install_device(DRIVER_NAME, Device{nullptr, host_ioctl, nullptr, nullptr});
}

}  // namespace os2emu
