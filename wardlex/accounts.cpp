// SPDX-License-Identifier: ISC
// The account calls: add, change, delete, refresh, query, register, list,
// the user of a process, the process ids, the session manager and the
// version.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel.h"
#include "kelmdd/records.h"
#include "wardlex.h"

using namespace kelmdd;
using namespace wardlex;

namespace {

// The cb from which a caller's record holds field: the field's end. Every
// threshold below is one, so that it follows the record's layout in
// wardlex.h; the static_asserts pin them to the values documented there.
#define FIELD_END(Info, field) (offsetof(Info, field) + sizeof(Info::field))

// True when the thresholds of rows are, in order, the documented ones.
template <typename Row, std::size_t N>
constexpr bool thresholds_are(const Row (&rows)[N], const unsigned long (&documented)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].threshold != documented[i]) {
            return false;
        }
    }
    return true;
}

// The smallest records accepted, and the fields that the checks look at.
constexpr unsigned long ADD_MIN_CB = FIELD_END(UserAddInfo, pszName);
constexpr unsigned long CHANGE_MIN_CB = FIELD_END(UserChangeInfo, uid);
constexpr unsigned long CHANGE_NAME_CB = FIELD_END(UserChangeInfo, pszName);
constexpr unsigned long QUERY_MIN_CB = FIELD_END(UserQueryInfo, pszName);
// The name to look up counts once its buffer length is there too.
constexpr unsigned long QUERY_NAME_CB = FIELD_END(UserQueryInfo, cbName);
constexpr unsigned long QUERY_ID_CB = FIELD_END(UserQueryInfo, puid);
constexpr unsigned long REGISTER_MIN_CB = FIELD_END(UserRegisterInfo, pszName);
constexpr unsigned long REGISTER_PASSWORD_CB = FIELD_END(UserRegisterInfo, pszPassword);
// From here on groups is the address of cGroups ids, not one id.
constexpr unsigned long REGISTER_ARRAY_CB = FIELD_END(UserRegisterInfo, cGroups);
constexpr unsigned long REGISTER_VALUE_CB = FIELD_END(UserRegisterInfo, ulValue);
static_assert(ADD_MIN_CB == 8 && CHANGE_MIN_CB == 8 && CHANGE_NAME_CB == 12);
static_assert(QUERY_MIN_CB == 8 && QUERY_NAME_CB == 12 && QUERY_ID_CB == 16);
static_assert(REGISTER_MIN_CB == 12 && REGISTER_PASSWORD_CB == 16 && REGISTER_ARRAY_CB == 48 &&
              REGISTER_VALUE_CB == 52);

// One text of a caller's account record: used when cb reaches threshold and
// the address is not null, copied into the account field at offset.
template <typename Info>
struct AccountText {
    unsigned long threshold;
    const char* const Info::*text;
    std::size_t offset;
    std::size_t chars;
};

// The seven texts of an account record, the same for the add and change
// records, which differ only in where their fields lie.
template <typename Info>
struct AccountTexts {
    AccountText<Info> rows[7];
};

template <typename Info>
constexpr AccountTexts<Info> account_texts() {
    return {{
        {FIELD_END(Info, pszName), &Info::pszName, ACCOUNT_NAME, NAME_CHARS},
        {FIELD_END(Info, pszPassword), &Info::pszPassword, ACCOUNT_PASSWORD, NAME_CHARS},
        {FIELD_END(Info, pszComment), &Info::pszComment, ACCOUNT_COMMENT, TEXT_CHARS},
        {FIELD_END(Info, pszCommand), &Info::pszCommand, ACCOUNT_COMMAND, COMMAND_CHARS},
        {FIELD_END(Info, pszHomeDir), &Info::pszHomeDir, ACCOUNT_HOME_DIR, PATH_CHARS},
        {FIELD_END(Info, pszShell), &Info::pszShell, ACCOUNT_SHELL, COMMAND_CHARS},
        {FIELD_END(Info, pszExtra), &Info::pszExtra, ACCOUNT_EXTRA, TEXT_CHARS},
    }};
}

constexpr AccountTexts<UserAddInfo> ADD_TEXTS = account_texts<UserAddInfo>();
constexpr unsigned long ADD_GID_CB = FIELD_END(UserAddInfo, gid);
static_assert(thresholds_are(ADD_TEXTS.rows, {8, 12, 16, 20, 24, 32, 36}) && ADD_GID_CB == 28);

constexpr AccountTexts<UserChangeInfo> CHANGE_TEXTS = account_texts<UserChangeInfo>();
constexpr unsigned long CHANGE_GID_CB = FIELD_END(UserChangeInfo, gid);
static_assert(thresholds_are(CHANGE_TEXTS.rows, {12, 16, 20, 24, 28, 36, 40}) &&
              CHANGE_GID_CB == 32);

// The project's version, which DosUserQueryVersion hands back as exactly
// five characters.
constexpr char VERSION_TEXT[] = WARDLEX_VERSION;
static_assert(sizeof VERSION_TEXT == 5 + 1, "the version must be five characters, as in 0.4.1");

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

// In the order the fields are written back. A text counts once its length
// is there too; the name comes back only with the id, whose address
// follows the name's length.
constexpr ReplyField<Query> QUERY_REPLY[] = {
    reply_id(QUERY_ID_CB, &Query::puid, ACCOUNT_UID),
    reply_text(QUERY_ID_CB, &Query::pszName, &Query::cbName, ACCOUNT_NAME, NAME_CHARS),
    reply_text(FIELD_END(Query, cbComment), &Query::pszComment, &Query::cbComment, ACCOUNT_COMMENT,
               TEXT_CHARS),
    reply_text(FIELD_END(Query, cbCommand), &Query::pszCommand, &Query::cbCommand, ACCOUNT_COMMAND,
               COMMAND_CHARS),
    reply_text(FIELD_END(Query, cbHomeDir), &Query::pszHomeDir, &Query::cbHomeDir, ACCOUNT_HOME_DIR,
               PATH_CHARS),
    reply_id(FIELD_END(Query, pgid), &Query::pgid, ACCOUNT_GID),
    reply_text(FIELD_END(Query, cbShell), &Query::pszShell, &Query::cbShell, ACCOUNT_SHELL,
               COMMAND_CHARS),
    reply_text(FIELD_END(Query, cbExtra), &Query::pszExtra, &Query::cbExtra, ACCOUNT_EXTRA,
               TEXT_CHARS),
};
static_assert(thresholds_are(QUERY_REPLY, {16, 16, 24, 32, 40, 44, 52, 60}));

constexpr ReplyField<Register> REGISTER_REPLY[] = {
    reply_id(FIELD_END(Register, puid), &Register::puid, REGISTERED_UID),
    reply_text(FIELD_END(Register, cbCommand), &Register::pszCommand, &Register::cbCommand,
               REGISTERED_COMMAND, COMMAND_CHARS),
    reply_text(FIELD_END(Register, cbHomeDir), &Register::pszHomeDir, &Register::cbHomeDir,
               REGISTERED_HOME_DIR, PATH_CHARS),
    reply_text(FIELD_END(Register, cbShell), &Register::pszShell, &Register::cbShell,
               REGISTERED_SHELL, COMMAND_CHARS),
};
static_assert(thresholds_are(REGISTER_REPLY, {20, 28, 36, 44}));

#undef FIELD_END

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
    if (pInfo == nullptr || pInfo->cb < ADD_MIN_CB || pInfo->pszName == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char account[ACCOUNT_SIZE] = {};
    put_account_texts(account, *pInfo, ADD_TEXTS.rows);
    if (pInfo->cb >= ADD_GID_CB) {
        put_le32(account, ACCOUNT_GID, static_cast<std::uint32_t>(pInfo->gid));
    }
    return send_account(REQ_USER_ADD, account);
}

APIRET APIENTRY DosUserChange(const UserChangeInfo* pInfo) noexcept {
    if (pInfo == nullptr || pInfo->cb < CHANGE_MIN_CB) {
        return ERROR_INVALID_PARAMETER;
    }
    bool has_name = pInfo->cb >= CHANGE_NAME_CB && pInfo->pszName != nullptr;
    if (pInfo->uid < 0 && !has_name) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char account[ACCOUNT_SIZE] = {};
    put_le32(account, ACCOUNT_UID, static_cast<std::uint32_t>(pInfo->uid));
    put_account_texts(account, *pInfo, CHANGE_TEXTS.rows);
    if (pInfo->cb >= CHANGE_GID_CB) {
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
    if (pInfo == nullptr || pInfo->cb < QUERY_MIN_CB) {
        return ERROR_INVALID_PARAMETER;
    }
    const unsigned long cb = pInfo->cb;
    bool has_uid = cb >= QUERY_ID_CB && pInfo->puid != nullptr;
    bool has_name = cb >= QUERY_NAME_CB && pInfo->pszName != nullptr;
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
    if (pInfo == nullptr || pInfo->cb < REGISTER_MIN_CB || pInfo->pszName == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const unsigned long cb = pInfo->cb;
    const bool group_array = cb >= REGISTER_ARRAY_CB;
    if (group_array && pInfo->cGroups > REGISTER_MAX_GROUPS) {
        return ERROR_INVALID_PARAMETER;
    }
    // A count without its array would be read through a null address.
    if (group_array && pInfo->cGroups != 0 && pInfo->groups.pulGroups == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }

    unsigned char request[REGISTER_REQUEST_SIZE] = {};
    if (cb >= REGISTER_VALUE_CB) {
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
    if (cb >= REGISTER_PASSWORD_CB) {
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
    std::memcpy(pszVersion, VERSION_TEXT, sizeof VERSION_TEXT - 1);
    return NO_ERROR;
}

}  // extern "C"
