// SPDX-License-Identifier: ISC
// The access-list and action calls: add, set, query, list and refresh access
// lists, the action and kill checks, the action value and the process kill.
#include "access.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "channel.h"
#include "kelmdd/records.h"
#include "wardlex.h"

namespace wardlex {

namespace {

constexpr AclBlockMemory C_HEAP = {std::malloc, std::free};

}  // namespace

AclBlockMemory acl_block_memory = C_HEAP;

void restore_acl_block_memory() { acl_block_memory = C_HEAP; }

}  // namespace wardlex

using namespace kelmdd;
using namespace wardlex;

namespace {

// Builds, sends, wipes and releases the access-list block. The entries may
// be anything the caller keeps in its lists, so they never stay behind in
// freed memory.
APIRET send_acl_block(std::uint32_t code, long id, const char* name, const void* entries,
                      unsigned long entries_length) {
    if (name == nullptr || (entries == nullptr && entries_length != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (entries_length > UINT32_MAX - ACL_ENTRIES) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(ACL_ENTRIES + entries_length);
    auto* block = static_cast<unsigned char*>(acl_block_memory.allocate(size));
    if (block == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }

    // The block is not zeroed first: every byte of it is written here.
    put_selector(block, id, name);
    if (entries_length != 0) {
        std::memcpy(block + ACL_ENTRIES, entries, entries_length);
    }
    APIRET rc = DriverSend(code, block, size);
    wipe(block, size);
    acl_block_memory.release(block);
    return rc;
}

}  // namespace

extern "C" {

APIRET APIENTRY DosUserAclAdd(long id, const char* pszName, const void* pEntries,
                              unsigned long cbEntries) noexcept {
    return send_acl_block(REQ_ACL_ADD, id, pszName, pEntries, cbEntries);
}

APIRET APIENTRY DosUserAclSet(long id, const char* pszName, const void* pEntries,
                              unsigned long cbEntries) noexcept {
    return send_acl_block(REQ_ACL_SET, id, pszName, pEntries, cbEntries);
}

APIRET APIENTRY DosUserAclQuery(long id, const char* pszName, void* pBuffer,
                                unsigned long* pcbBuffer) noexcept {
    if (pszName == nullptr || pcbBuffer == nullptr || (*pcbBuffer != 0 && pBuffer == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char selector[SELECTOR_SIZE] = {};
    put_selector(selector, id, pszName);
    return DriverTransfer(REQ_ACL_QUERY, selector, SELECTOR_SIZE, pBuffer, pcbBuffer);
}

APIRET APIENTRY DosUserAclList(long id, void* pBuffer, unsigned long* pcbBuffer) noexcept {
    if (pcbBuffer == nullptr || (*pcbBuffer != 0 && pBuffer == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char request[NUMBER_SIZE];
    put_le32(request, 0, static_cast<std::uint32_t>(id));
    return DriverTransfer(REQ_ACL_LIST, request, sizeof request, pBuffer, pcbBuffer);
}

APIRET APIENTRY DosUserAclUpdate(long id, const char* pszName) noexcept {
    return send_selector(REQ_ACL_UPDATE, id, pszName);
}

APIRET APIENTRY DosUserCheckAction(unsigned long ul1, unsigned long ul2, unsigned long ul3,
                                   const char* pszPath) noexcept {
    if (pszPath == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char request[CHECK_ACTION_SIZE] = {};
    put_le32(request, CHECK_PARAM1, ul1);
    put_le32(request, CHECK_PARAM2, ul2);
    put_le32(request, CHECK_PARAM3, ul3);
    put_text(request, CHECK_PATH, PATH_CHARS, pszPath);
    return DriverRequest(REQ_CHECK_ACTION, request, sizeof request, nullptr, 0);
}

APIRET APIENTRY DosUserCheckKill(unsigned long ul1, unsigned long ul2, unsigned long ul3) noexcept {
    unsigned char request[KILL_CHECK_SIZE];
    put_le32(request, CHECK_PARAM1, ul1);
    put_le32(request, CHECK_PARAM2, ul2);
    put_le32(request, CHECK_PARAM3, ul3);
    return DriverRequest(REQ_CHECK_KILL, request, sizeof request, nullptr, 0);
}

APIRET APIENTRY DosUserKillProcess(ULONG pid) noexcept {
    unsigned char request[NUMBER_SIZE];
    put_le32(request, 0, pid);
    return DriverRequest(REQ_KILL_PROCESS, request, sizeof request, nullptr, 0);
}

APIRET APIENTRY DosUserGetAction(long id, const char* pszName, unsigned long* pulAction,
                                 const char* pszPath) noexcept {
    if (pszPath == nullptr || pulAction == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const unsigned long given = *pulAction;
    unsigned char request[ACTION_REQUEST_SIZE] = {};
    put_selector(request, id, pszName);
    put_text(request, ACTION_PATH, PATH_CHARS, pszPath);
    put_le32(request, ACTION_VALUE, given);
    unsigned char reply[NUMBER_SIZE] = {};
    unsigned long reply_length = sizeof reply;
    APIRET rc = DriverTransfer(REQ_GET_ACTION, request, sizeof request, reply, &reply_length);
    // A value the caller gave is its own and is never replaced.
    if (rc == NO_ERROR && given == 0) {
        *pulAction = get_le32(reply, 0);
    }
    return rc;
}

}  // extern "C"
