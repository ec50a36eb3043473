/* SPDX-License-Identifier: ISC */
/* WARDLEX: user-account, access-control and process-action calls, answered
 * by the security driver "KELMDD$". Every call checks its arguments, sends one
 * request to the driver and hands back an APIRET: NO_ERROR, an OS/2 error, or
 * ERROR_FILE_NOT_FOUND (2), which always means the driver cannot be reached.
 * A failing call writes nothing to the caller's variables unless it says so.
 *
 * Caller records begin with cb, the size of the record really handed over; a
 * field takes part only when cb covers it, so older, shorter records keep
 * working. The layouts are those of the 32-bit Intel 386 ABI.
 * Compiles as C (C11) and as C++. */
#ifndef WARDLEX_H
#define WARDLEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef APIENTRY
#define APIENTRY
#endif

typedef unsigned long APIRET;
typedef unsigned long ULONG;
typedef long LONG;

#ifndef NO_ERROR
#define NO_ERROR 0
#endif
#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2
#endif
#ifndef ERROR_PATH_NOT_FOUND
#define ERROR_PATH_NOT_FOUND 3
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5
#endif
#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8
#endif
#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87
#endif
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127
#endif
#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234
#endif

/* Characters that the driver keeps of each text, not counting its NUL: a
 * name or password, a comment or extra text, a home directory or path, a
 * command or shell. A longer text is cut to this many. */
#define WARDLEX_NAME_CHARS 80
#define WARDLEX_TEXT_CHARS 2048
#define WARDLEX_PATH_CHARS 260
#define WARDLEX_COMMAND_CHARS 520

/* DosUserAdd's record. Fields from pszPassword on are optional by cb. */
typedef struct UserAddInfo {
    ULONG cb;                /* at least 8 */
    const char* pszName;     /* required */
    const char* pszPassword; /* used when cb >= 12 */
    const char* pszComment;  /* cb >= 16 */
    const char* pszCommand;  /* cb >= 20 */
    const char* pszHomeDir;  /* cb >= 24 */
    LONG gid;                /* cb >= 28, else 0 is sent */
    const char* pszShell;    /* cb >= 32 */
    const char* pszExtra;    /* cb >= 36 */
} UserAddInfo;

/* DosUserChange's record: UserAddInfo with the account's id before the name. */
typedef struct UserChangeInfo {
    ULONG cb;                /* at least 8 */
    LONG uid;                /* negative: not given, then a name is needed */
    const char* pszName;     /* cb >= 12 */
    const char* pszPassword; /* cb >= 16 */
    const char* pszComment;  /* cb >= 20 */
    const char* pszCommand;  /* cb >= 24 */
    const char* pszHomeDir;  /* cb >= 28 */
    LONG gid;                /* cb >= 32 */
    const char* pszShell;    /* cb >= 36 */
    const char* pszExtra;    /* cb >= 40 */
} UserChangeInfo;

/* DosUserQuery's record. The account is named by *puid (cb >= 16, 0 or more)
 * or by the name buffer's content (cb >= 12: at most cbName bytes of it, and
 * at most 80 characters, need not end in a NUL); each field comes back only
 * when cb reaches the end of its buffer length and its address is not null. */
typedef struct UserQueryInfo {
    ULONG cb;      /* at least 8 */
    char* pszName; /* in: cb >= 12; out: cb >= 16 */
    ULONG cbName;
    LONG* puid;       /* in and out: cb >= 16 */
    char* pszComment; /* out: cb >= 24 */
    ULONG cbComment;
    char* pszCommand; /* out: cb >= 32 */
    ULONG cbCommand;
    char* pszHomeDir; /* out: cb >= 40 */
    ULONG cbHomeDir;
    LONG* pgid;     /* out: cb >= 44 */
    char* pszShell; /* out: cb >= 52 */
    ULONG cbShell;
    char* pszExtra; /* out: cb >= 60 */
    ULONG cbExtra;
} UserQueryInfo;

/* The group part of DosUserRegister's record: below cb 48 one group id (-1
 * for none), from cb 48 on the address of cGroups group ids. */
typedef union UserRegisterGroups {
    LONG lGroup;
    const ULONG* pulGroups;
} UserRegisterGroups;

/* DosUserRegister's record. */
typedef struct UserRegisterInfo {
    ULONG cb; /* at least 12 */
    UserRegisterGroups groups;
    const char* pszName;     /* required */
    const char* pszPassword; /* cb >= 16 */
    LONG* puid;              /* out: cb >= 20 */
    char* pszCommand;        /* out: cb >= 28 */
    ULONG cbCommand;
    char* pszHomeDir; /* out: cb >= 36 */
    ULONG cbHomeDir;
    char* pszShell; /* out: cb >= 44 */
    ULONG cbShell;
    ULONG cGroups; /* cb >= 48: at most 128 */
    ULONG ulValue; /* cb >= 52: passed to the driver unchanged */
} UserRegisterInfo;

#ifdef __cplusplus
#define WARDLEX_LAYOUT(condition) static_assert(condition, #condition)
#else
#define WARDLEX_LAYOUT(condition) _Static_assert(condition, #condition)
#endif
WARDLEX_LAYOUT(sizeof(UserAddInfo) == 36);
WARDLEX_LAYOUT(offsetof(UserAddInfo, cb) == 0);
WARDLEX_LAYOUT(offsetof(UserAddInfo, pszName) == 4);
WARDLEX_LAYOUT(offsetof(UserAddInfo, pszPassword) == 8);
WARDLEX_LAYOUT(offsetof(UserAddInfo, pszComment) == 12);
WARDLEX_LAYOUT(offsetof(UserAddInfo, pszCommand) == 16);
WARDLEX_LAYOUT(offsetof(UserAddInfo, pszHomeDir) == 20);
WARDLEX_LAYOUT(offsetof(UserAddInfo, gid) == 24);
WARDLEX_LAYOUT(offsetof(UserAddInfo, pszShell) == 28);
WARDLEX_LAYOUT(offsetof(UserAddInfo, pszExtra) == 32);
WARDLEX_LAYOUT(sizeof(UserChangeInfo) == 40);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, cb) == 0);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, uid) == 4);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, pszName) == 8);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, pszPassword) == 12);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, pszComment) == 16);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, pszCommand) == 20);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, pszHomeDir) == 24);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, gid) == 28);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, pszShell) == 32);
WARDLEX_LAYOUT(offsetof(UserChangeInfo, pszExtra) == 36);
WARDLEX_LAYOUT(sizeof(UserQueryInfo) == 60);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, cb) == 0);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, pszName) == 4);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, cbName) == 8);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, puid) == 12);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, pszComment) == 16);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, cbComment) == 20);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, pszCommand) == 24);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, cbCommand) == 28);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, pszHomeDir) == 32);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, cbHomeDir) == 36);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, pgid) == 40);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, pszShell) == 44);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, cbShell) == 48);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, pszExtra) == 52);
WARDLEX_LAYOUT(offsetof(UserQueryInfo, cbExtra) == 56);
WARDLEX_LAYOUT(sizeof(UserRegisterGroups) == 4);
WARDLEX_LAYOUT(sizeof(UserRegisterInfo) == 52);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, cb) == 0);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, groups) == 4);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, pszName) == 8);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, pszPassword) == 12);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, puid) == 16);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, pszCommand) == 20);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, cbCommand) == 24);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, pszHomeDir) == 28);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, cbHomeDir) == 32);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, pszShell) == 36);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, cbShell) == 40);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, cGroups) == 44);
WARDLEX_LAYOUT(offsetof(UserRegisterInfo, ulValue) == 48);
#undef WARDLEX_LAYOUT

/* The library's build hides everything else; these calls stay visible. */
#if defined(__GNUC__)
#define WARDLEX_API __attribute__((visibility("default")))
#else
#define WARDLEX_API
#endif
#if defined(__cplusplus)
#define WARDLEX_NOEXCEPT noexcept
#else
#define WARDLEX_NOEXCEPT
#endif

/* ---- Accounts ---------------------------------------------------------- */

/* Adds the account that pInfo describes (uid 0 is sent). 87 when pInfo is
 * null, cb is below 8 or pszName is null. */
WARDLEX_API APIRET APIENTRY DosUserAdd(const UserAddInfo* pInfo) WARDLEX_NOEXCEPT;

/* Changes the account pInfo->uid, or the one named when uid is negative. 87
 * when pInfo is null, cb is below 8, or uid is negative with no name. */
WARDLEX_API APIRET APIENTRY DosUserChange(const UserChangeInfo* pInfo) WARDLEX_NOEXCEPT;

/* Deletes the account named by uid or pszName (null: no name). 87 when the
 * name is null and uid negative. */
WARDLEX_API APIRET APIENTRY DosUserDel(const char* pszName, LONG uid) WARDLEX_NOEXCEPT;

/* Asks the driver to refresh the account named by uid or pszName. 87 when the
 * name is null and uid negative. */
WARDLEX_API APIRET APIENTRY DosUserUpdate(const char* pszName, LONG uid) WARDLEX_NOEXCEPT;

/* Looks an account up and, on success, writes back the fields that pInfo asks
 * for (never the password). 87 when pInfo is null, cb is below 8 or the
 * record names the account neither by id nor by name. */
WARDLEX_API APIRET APIENTRY DosUserQuery(UserQueryInfo* pInfo) WARDLEX_NOEXCEPT;

/* Registers the user pInfo names with its password and groups and, on
 * success, writes back the id, command, home directory and shell asked for.
 * 87 when pInfo is null, cb is below 12, pszName is null, or cGroups (cb 48
 * or more) is above 128. */
WARDLEX_API APIRET APIENTRY DosUserRegister(const UserRegisterInfo* pInfo) WARDLEX_NOEXCEPT;

/* Writes the driver's list of accounts into pBuffer (*pcbBuffer bytes) and
 * sets *pcbBuffer to the size the full list needs (also on most failures;
 * call with 0 and null to learn it). 87 when pcbBuffer is null or *pcbBuffer
 * is not 0 with a null pBuffer. */
WARDLEX_API APIRET APIENTRY DosUserList(void* pBuffer, ULONG* pcbBuffer) WARDLEX_NOEXCEPT;

/* The user of process pid: its name into pszName (cbName bytes, no NUL when
 * the name fills them) and its id through puid, each when not null. 87 when
 * neither is wanted. */
WARDLEX_API APIRET APIENTRY DosUserQueryByPid(ULONG pid, char* pszName, ULONG cbName,
                                              LONG* puid) WARDLEX_NOEXCEPT;

/* DosUserQueryByPid for the calling process. */
WARDLEX_API APIRET APIENTRY DosUserQueryCurrent(char* pszName, ULONG cbName,
                                                LONG* puid) WARDLEX_NOEXCEPT;

/* Drops the caller's effective user. */
WARDLEX_API APIRET APIENTRY DosUserUnsetEffectiveUser(void) WARDLEX_NOEXCEPT;

/* The process ids the driver reports, ascending, into paPids (*pcbPids bytes,
 * 4 per id); sets *pcbPids to the bytes all ids need and *pulValue (when not
 * null) to the driver's leading value. paPids null asks for the size only.
 * 111 when not all ids fit (the lowest are written); 87 when pcbPids is null. */
WARDLEX_API APIRET APIENTRY DosUserQueryPids(ULONG* paPids, ULONG* pcbPids,
                                             ULONG* pulValue) WARDLEX_NOEXCEPT;

/* Sets *ppid to -1, then lets the driver store the session manager's process
 * id there. 87 when ppid is null. */
WARDLEX_API APIRET APIENTRY DosUserQuerySessMan(LONG* ppid) WARDLEX_NOEXCEPT;

/* Writes the five characters "0.4.1", with no NUL, to pszVersion; needs no
 * driver. 87 when pszVersion is null. */
WARDLEX_API APIRET APIENTRY DosUserQueryVersion(char* pszVersion) WARDLEX_NOEXCEPT;

/* ---- Access lists and actions ------------------------------------------ */

/* Adds cbEntries bytes of entries to the access list id/pszName. 87 when the
 * name is null, pEntries is null with cbEntries not 0, or 85 + cbEntries does
 * not fit in 32 bits; 8 when no memory is left for the request. */
WARDLEX_API APIRET APIENTRY DosUserAclAdd(LONG id, const char* pszName, const void* pEntries,
                                          ULONG cbEntries) WARDLEX_NOEXCEPT;

/* Sets the entries of the access list id/pszName; as DosUserAclAdd. */
WARDLEX_API APIRET APIENTRY DosUserAclSet(LONG id, const char* pszName, const void* pEntries,
                                          ULONG cbEntries) WARDLEX_NOEXCEPT;

/* The access list id/pszName into pBuffer; *pcbBuffer as for DosUserList.
 * 87 when the name or pcbBuffer is null, or *pcbBuffer is not 0 with a null
 * pBuffer. */
WARDLEX_API APIRET APIENTRY DosUserAclQuery(LONG id, const char* pszName, void* pBuffer,
                                            ULONG* pcbBuffer) WARDLEX_NOEXCEPT;

/* The access lists of list number id into pBuffer; *pcbBuffer as for
 * DosUserList. 87 when pcbBuffer is null, or *pcbBuffer is not 0 with a null
 * pBuffer. */
WARDLEX_API APIRET APIENTRY DosUserAclList(LONG id, void* pBuffer,
                                           ULONG* pcbBuffer) WARDLEX_NOEXCEPT;

/* Asks the driver to refresh the access list id/pszName (null: no name). */
WARDLEX_API APIRET APIENTRY DosUserAclUpdate(LONG id, const char* pszName) WARDLEX_NOEXCEPT;

/* NO_ERROR when the driver allows the action ul1/ul2/ul3 on pszPath (cut to
 * 260 characters). 87 when pszPath is null. */
WARDLEX_API APIRET APIENTRY DosUserCheckAction(ULONG ul1, ULONG ul2, ULONG ul3,
                                               const char* pszPath) WARDLEX_NOEXCEPT;

/* NO_ERROR when the driver allows the kill that ul1/ul2/ul3 describe. */
WARDLEX_API APIRET APIENTRY DosUserCheckKill(ULONG ul1, ULONG ul2, ULONG ul3) WARDLEX_NOEXCEPT;

/* Has the driver kill process pid. */
WARDLEX_API APIRET APIENTRY DosUserKillProcess(ULONG pid) WARDLEX_NOEXCEPT;

/* The action that access list id/pszName gives pszPath. *pulAction goes to
 * the driver; when it is 0 and the call succeeds, the driver's answer is
 * stored there. 87 when pszPath or pulAction is null. */
WARDLEX_API APIRET APIENTRY DosUserGetAction(LONG id, const char* pszName, ULONG* pulAction,
                                             const char* pszPath) WARDLEX_NOEXCEPT;

#undef WARDLEX_NOEXCEPT
#undef WARDLEX_API

#ifdef __cplusplus
}
#endif

#endif
