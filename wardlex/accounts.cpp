// SPDX-License-Identifier: ISC
// The account calls: add, change, delete, refresh, query, register, list,
// the user of a process, the process ids, the session manager and the
// version.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "channel.h"
#include "kelmdd/records.h"
#include "wardlex.h"

using namespace kelmdd;
using namespace wardlex;

namespace {

// One text of a caller's account record: used when cb reaches threshold and
// the address is not null, copied into the account field at offset.
template <typename Info>
struct AccountText {
    unsigned long threshold;
    const char* const Info::*text;
    std::size_t offset;
    std::size_t chars;
};

constexpr AccountText<UserAddInfo> ADD_TEXTS[] = {
    {8, &UserAddInfo::pszName, ACCOUNT_NAME, NAME_CHARS},
    {12, &UserAddInfo::pszPassword, ACCOUNT_PASSWORD, NAME_CHARS},
    {16, &UserAddInfo::pszComment, ACCOUNT_COMMENT, TEXT_CHARS},
    {20, &UserAddInfo::pszCommand, ACCOUNT_COMMAND, COMMAND_CHARS},
    {24, &UserAddInfo::pszHomeDir, ACCOUNT_HOME_DIR, PATH_CHARS},
    {32, &UserAddInfo::pszShell, ACCOUNT_SHELL, COMMAND_CHARS},
    {36, &UserAddInfo::pszExtra, ACCOUNT_EXTRA, TEXT_CHARS},
};
constexpr unsigned long ADD_GID_THRESHOLD = 28;

constexpr AccountText<UserChangeInfo> CHANGE_TEXTS[] = {
    {12, &UserChangeInfo::pszName, ACCOUNT_NAME, NAME_CHARS},
    {16, &UserChangeInfo::pszPassword, ACCOUNT_PASSWORD, NAME_CHARS},
    {20, &UserChangeInfo::pszComment, ACCOUNT_COMMENT, TEXT_CHARS},
    {24, &UserChangeInfo::pszCommand, ACCOUNT_COMMAND, COMMAND_CHARS},
    {28, &UserChangeInfo::pszHomeDir, ACCOUNT_HOME_DIR, PATH_CHARS},
    {36, &UserChangeInfo::pszShell, ACCOUNT_SHELL, COMMAND_CHARS},
    {40, &UserChangeInfo::pszExtra, ACCOUNT_EXTRA, TEXT_CHARS},
};
constexpr unsigned long CHANGE_GID_THRESHOLD = 32;

constexpr char VERSION_TEXT[5] = {'0', '.', '4', '.', '1'};

template <typename Info, std::size_t N>
void put_account_texts(unsigned char* account, const Info& info,
                       const AccountText<Info> (&texts)[N]) {
    for (const AccountText<Info>& row : texts) {
        if (info.cb >= row.threshold && info.*row.text != nullptr) {
            put_text(account, row.offset, row.chars, info.*row.text);
        }
    }
}

// Sends an account record that may carry a password, and wipes it after.
APIRET send_account(std::uint32_t code, unsigned char* account) {
    APIRET rc = DriverSend(code, account, ACCOUNT_SIZE);
    wipe(account, ACCOUNT_SIZE);
    return rc;
}

long get_signed(const unsigned char* record, std::size_t offset) {
    return static_cast<std::int32_t>(get_le32(record, offset));
}

// One field of a caller's record that the reply fills, used when cb reaches
// threshold and the field's address is not null: either an id variable,
// given the reply's number at offset, or a text buffer of size bytes, given
// the text of the reply field at offset as get_text copies it.
template <typename Info>
struct ReplyField {
    unsigned long threshold;
    LONG* Info::*id;
    char* Info::*text;
    ULONG Info::*size;
    std::size_t offset;
    std::size_t chars;
};

template <typename Info>
constexpr ReplyField<Info> reply_id(unsigned long threshold, LONG* Info::*id, std::size_t offset) {
    return {threshold, id, nullptr, nullptr, offset, 0};
}

template <typename Info>
constexpr ReplyField<Info> reply_text(unsigned long threshold, char* Info::*text, ULONG Info::*size,
                                      std::size_t offset, std::size_t chars) {
    return {threshold, nullptr, text, size, offset, chars};
}

using Query = UserQueryInfo;
using Register = UserRegisterInfo;

// In the order the fields are written back.
constexpr ReplyField<Query> QUERY_REPLY[] = {
    reply_id(16, &Query::puid, ACCOUNT_UID),
    reply_text(16, &Query::pszName, &Query::cbName, ACCOUNT_NAME, NAME_CHARS),
    reply_text(24, &Query::pszComment, &Query::cbComment, ACCOUNT_COMMENT, TEXT_CHARS),
    reply_text(32, &Query::pszCommand, &Query::cbCommand, ACCOUNT_COMMAND, COMMAND_CHARS),
    reply_text(40, &Query::pszHomeDir, &Query::cbHomeDir, ACCOUNT_HOME_DIR, PATH_CHARS),
    reply_id(44, &Query::pgid, ACCOUNT_GID),
    reply_text(52, &Query::pszShell, &Query::cbShell, ACCOUNT_SHELL, COMMAND_CHARS),
    reply_text(60, &Query::pszExtra, &Query::cbExtra, ACCOUNT_EXTRA, TEXT_CHARS),
};

constexpr ReplyField<Register> REGISTER_REPLY[] = {
    reply_id(20, &Register::puid, REGISTERED_UID),
    reply_text(28, &Register::pszCommand, &Register::cbCommand, REGISTERED_COMMAND, COMMAND_CHARS),
    reply_text(36, &Register::pszHomeDir, &Register::cbHomeDir, REGISTERED_HOME_DIR, PATH_CHARS),
    reply_text(44, &Register::pszShell, &Register::cbShell, REGISTERED_SHELL, COMMAND_CHARS),
};

// Writes the fields that cb (the caller's cb as it was on entry) covers, in
// the order of the table.
template <typename Info, std::size_t N>
void get_reply_fields(const unsigned char* reply, unsigned long cb, const Info& info,
                      const ReplyField<Info> (&fields)[N]) {
    for (const ReplyField<Info>& row : fields) {
        if (cb < row.threshold) {
            continue;
        }
        if (row.id != nullptr) {
            if (info.*row.id != nullptr) {
                *(info.*row.id) = get_signed(reply, row.offset);
            }
        } else if (info.*row.text != nullptr) {
            get_text(info.*row.text, info.*row.size, reply, row.offset, row.chars);
        }
    }
}

// The number of bits set in each byte value, for counting the process
// bitmap. Counted once while compiling: on this target std::popcount at run
// time is a call into libgcc_s, a library WARDLEX otherwise does not need.
constexpr std::array<unsigned char, 256> BIT_COUNTS = [] {
    std::array<unsigned char, 256> counts = {};
    for (unsigned value = 0; value < 256; ++value) {
        counts[value] = static_cast<unsigned char>(std::popcount(value));
    }
    return counts;
}();

}  // namespace

extern "C" {

APIRET APIENTRY DosUserAdd(const UserAddInfo* pInfo) noexcept {
    if (pInfo == nullptr || pInfo->cb < 8 || pInfo->pszName == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char account[ACCOUNT_SIZE] = {};
    put_account_texts(account, *pInfo, ADD_TEXTS);
    if (pInfo->cb >= ADD_GID_THRESHOLD) {
        put_le32(account, ACCOUNT_GID, static_cast<std::uint32_t>(pInfo->gid));
    }
    return send_account(REQ_USER_ADD, account);
}

APIRET APIENTRY DosUserChange(const UserChangeInfo* pInfo) noexcept {
    if (pInfo == nullptr || pInfo->cb < 8) {
        return ERROR_INVALID_PARAMETER;
    }
    bool has_name = pInfo->cb >= 12 && pInfo->pszName != nullptr;
    if (pInfo->uid < 0 && !has_name) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char account[ACCOUNT_SIZE] = {};
    put_le32(account, ACCOUNT_UID, static_cast<std::uint32_t>(pInfo->uid));
    put_account_texts(account, *pInfo, CHANGE_TEXTS);
    if (pInfo->cb >= CHANGE_GID_THRESHOLD) {
        put_le32(account, ACCOUNT_GID, static_cast<std::uint32_t>(pInfo->gid));
    }
    return send_account(REQ_USER_CHANGE, account);
}

APIRET APIENTRY DosUserDel(const char* pszName, long uid) noexcept {
    if (pszName == nullptr && uid < 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return send_selector(REQ_USER_DEL, uid, pszName);
}

APIRET APIENTRY DosUserUpdate(const char* pszName, long uid) noexcept {
    if (pszName == nullptr && uid < 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return send_selector(REQ_USER_UPDATE, uid, pszName);
}

APIRET APIENTRY DosUserQuery(UserQueryInfo* pInfo) noexcept {
    if (pInfo == nullptr || pInfo->cb < 8) {
        return ERROR_INVALID_PARAMETER;
    }
    const unsigned long cb = pInfo->cb;
    bool has_uid = cb >= 16 && pInfo->puid != nullptr;
    bool has_name = cb >= 12 && pInfo->pszName != nullptr;
    if (!(has_uid && *pInfo->puid >= 0) && !has_name) {
        return ERROR_INVALID_PARAMETER;
    }

    unsigned char selector[SELECTOR_SIZE] = {};
    put_selector(selector, has_uid ? *pInfo->puid : 0, nullptr);
    // The name buffer need not hold a NUL: a name that fills its cbName
    // bytes is cut there, as one longer than the field is cut.
    if (has_name) {
        put_text_from(selector, SELECTOR_NAME, NAME_CHARS, pInfo->pszName, pInfo->cbName);
    }
    unsigned char account[ACCOUNT_SIZE] = {};
    unsigned long reply_length = ACCOUNT_SIZE;
    APIRET rc = DriverTransfer(REQ_USER_QUERY, selector, SELECTOR_SIZE, account, &reply_length);
    if (rc != NO_ERROR) {
        return rc;
    }

    get_reply_fields(account, cb, *pInfo, QUERY_REPLY);
    return NO_ERROR;
}

APIRET APIENTRY DosUserRegister(const UserRegisterInfo* pInfo) noexcept {
    if (pInfo == nullptr || pInfo->cb < 12 || pInfo->pszName == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const unsigned long cb = pInfo->cb;
    const bool group_array = cb >= 48;
    if (group_array && pInfo->cGroups > REGISTER_MAX_GROUPS) {
        return ERROR_INVALID_PARAMETER;
    }
    // A count without its array would be read through a null address.
    if (group_array && pInfo->cGroups != 0 && pInfo->groups.pulGroups == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }

    unsigned char request[REGISTER_REQUEST_SIZE] = {};
    if (cb >= 52) {
        put_le32(request, REGISTER_VALUE, pInfo->ulValue);
    }
    if (group_array) {
        for (unsigned long i = 0; i < pInfo->cGroups; ++i) {
            put_le16(request, REGISTER_GROUP_IDS + 2 * i,
                     static_cast<std::uint16_t>(pInfo->groups.pulGroups[i]));
        }
        put_le32(request, REGISTER_GROUP_COUNT, pInfo->cGroups);
    } else if (pInfo->groups.lGroup != -1) {
        put_le16(request, REGISTER_GROUP_IDS, static_cast<std::uint16_t>(pInfo->groups.lGroup));
        put_le32(request, REGISTER_GROUP_COUNT, 1);
    }
    put_text(request, REGISTER_NAME, NAME_CHARS, pInfo->pszName);
    if (cb >= 16) {
        put_text(request, REGISTER_PASSWORD, NAME_CHARS, pInfo->pszPassword);
    }

    unsigned char reply[REGISTER_REPLY_SIZE] = {};
    unsigned long reply_length = REGISTER_REPLY_SIZE;
    APIRET rc =
        DriverTransfer(REQ_USER_REGISTER, request, REGISTER_REQUEST_SIZE, reply, &reply_length);
    wipe(request, REGISTER_REQUEST_SIZE);
    if (rc != NO_ERROR) {
        return rc;
    }

    get_reply_fields(reply, cb, *pInfo, REGISTER_REPLY);
    return NO_ERROR;
}

APIRET APIENTRY DosUserList(void* pBuffer, unsigned long* pcbBuffer) noexcept {
    if (pcbBuffer == nullptr || (*pcbBuffer != 0 && pBuffer == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    return DriverTransfer(REQ_USER_LIST, nullptr, 0, pBuffer, pcbBuffer);
}

APIRET APIENTRY DosUserQueryByPid(ULONG pid, char* pszName, ULONG cbName, LONG* puid) noexcept {
    if ((pszName == nullptr || cbName == 0) && puid == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char request[NUMBER_SIZE];
    put_le32(request, 0, static_cast<std::uint32_t>(pid));
    unsigned char reply[SELECTOR_SIZE] = {};
    APIRET rc = DriverRequest(REQ_QUERY_BY_PID, request, sizeof request, reply, sizeof reply);
    if (rc != NO_ERROR) {
        return rc;
    }
    if (pszName != nullptr) {
        get_text(pszName, cbName, reply, SELECTOR_NAME, NAME_CHARS);
    }
    if (puid != nullptr) {
        *puid = get_signed(reply, SELECTOR_ID);
    }
    return NO_ERROR;
}

APIRET APIENTRY DosUserQueryCurrent(char* pszName, ULONG cbName, LONG* puid) noexcept {
    // The driver takes process -1 as the caller itself.
    return DosUserQueryByPid(static_cast<ULONG>(-1), pszName, cbName, puid);
}

APIRET APIENTRY DosUserUnsetEffectiveUser(void) noexcept {
    return DriverSend(REQ_UNSET_EFFECTIVE_USER, nullptr, 0);
}

APIRET APIENTRY DosUserQueryPids(unsigned long* paPids, unsigned long* pcbPids,
                                 unsigned long* pulValue) noexcept {
    if (pcbPids == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char reply[PIDS_REPLY_SIZE] = {};
    APIRET rc = DriverRequest(REQ_QUERY_PIDS, nullptr, 0, reply, sizeof reply);
    if (rc != NO_ERROR) {
        return rc;
    }

    if (pulValue != nullptr) {
        *pulValue = get_le32(reply, PIDS_VALUE);
    }
    const unsigned char* bitmap = reply + PIDS_BITMAP;
    unsigned long count = 0;
    for (std::size_t i = 0; i < PIDS_BITMAP_BYTES; ++i) {
        count += BIT_COUNTS[bitmap[i]];
    }
    const unsigned long capacity = *pcbPids / 4;
    *pcbPids = 4 * count;
    if (paPids == nullptr) {
        return NO_ERROR;
    }

    const unsigned long wanted = capacity < count ? capacity : count;
    unsigned long written = 0;
    for (std::size_t byte = 0; byte < PIDS_BITMAP_BYTES && written < wanted; ++byte) {
        if (bitmap[byte] == 0) {
            continue;
        }
        for (unsigned bit = 0; bit < 8 && written < wanted; ++bit) {
            if (bitmap[byte] & (1u << bit)) {
                paPids[written++] = byte * 8 + bit;
            }
        }
    }
    return capacity < count ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

APIRET APIENTRY DosUserQuerySessMan(long* ppid) noexcept {
    if (ppid == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *ppid = -1;
    return DriverRequest(REQ_QUERY_SESSMAN, nullptr, 0, ppid, sizeof *ppid);
}

APIRET APIENTRY DosUserQueryVersion(char* pszVersion) noexcept {
    if (pszVersion == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::memcpy(pszVersion, VERSION_TEXT, sizeof VERSION_TEXT);
    return NO_ERROR;
}

}  // extern "C"
