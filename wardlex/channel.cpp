// SPDX-License-Identifier: ISC
#include "channel.h"

#include <cstdint>

#include "kelmdd/records.h"
#include "os2emu/os2emu.h"

namespace wardlex {

using namespace kelmdd;

// The widths that callers learn from the public header are the driver's.
static_assert(WARDLEX_NAME_CHARS == NAME_CHARS);
static_assert(WARDLEX_TEXT_CHARS == TEXT_CHARS);
static_assert(WARDLEX_PATH_CHARS == PATH_CHARS);
static_assert(WARDLEX_COMMAND_CHARS == COMMAND_CHARS);

namespace {

struct DriverStatus {
    std::uint32_t status;
    APIRET result;
};

// The driver speaks the standard device-driver status codes; callers get
// these OS/2 errors for them, and ERROR_ACCESS_DENIED for any other.
constexpr DriverStatus DRIVER_STATUS[] = {
    {DRIVER_STATUS_WRITE_PROTECT, ERROR_ACCESS_DENIED},
    {DRIVER_STATUS_UNKNOWN_UNIT, ERROR_PATH_NOT_FOUND},
    {DRIVER_STATUS_BAD_LENGTH, ERROR_MORE_DATA},
    {DRIVER_STATUS_SECTOR_NOT_FOUND, ERROR_PROC_NOT_FOUND},
    {DRIVER_STATUS_OUT_OF_PAPER, ERROR_BUFFER_OVERFLOW},
    {DRIVER_STATUS_GENERAL_FAILURE, ERROR_GEN_FAILURE},
    {DRIVER_STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
};

constexpr APIRET translate(APIRET rc) {
    if (rc < DRIVER_ERROR_BASE) {
        return rc;
    }
    for (const DriverStatus& row : DRIVER_STATUS) {
        if (row.status == (rc & 0xFF)) {
            return row.result;
        }
    }
    return ERROR_ACCESS_DENIED;
}

static_assert(translate(0) == NO_ERROR);
static_assert(translate(0xFF13) == ERROR_INVALID_PARAMETER);
static_assert(translate(0xFF42) == ERROR_ACCESS_DENIED);

std::uint32_t flat_address(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace

APIRET DriverRequest(std::uint32_t code, void* param, std::uint32_t param_length, void* data,
                     std::uint32_t data_length) noexcept {
    HFILE device = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(DRIVER_NAME, &device, &action, 0, FILE_SYSTEM,
                        OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                        OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr);
    // Whatever stops the open, callers take 2 as the sign that the security
    // layer is absent.
    if (rc != NO_ERROR) {
        return ERROR_FILE_NOT_FOUND;
    }
    ULONG param_inout = param_length;
    ULONG data_inout = data_length;
    rc = DosDevIOCtl(device, DRIVER_CATEGORY, code, param, param_length, &param_inout, data,
                     data_length, &data_inout);
    DosClose(device);
    return translate(rc);
}

APIRET DriverTransfer(std::uint32_t code, const void* request, std::uint32_t request_length,
                      void* reply, unsigned long* reply_length) noexcept {
    TransferDescriptor param = {request_length, 0, flat_address(request)};
    TransferDescriptor data = {static_cast<std::uint32_t>(*reply_length), 0, flat_address(reply)};
    APIRET rc = DriverRequest(code, &param, sizeof param, &data, sizeof data);
    // Without the driver the descriptor still holds the caller's length, so
    // this hands it back unchanged.
    *reply_length = data.length;
    if (rc == NO_ERROR &&
        static_cast<std::int32_t>(data.needed) > static_cast<std::int32_t>(data.length)) {
        *reply_length = data.needed;
    }
    return rc;
}

APIRET send_selector(std::uint32_t code, long id, const char* name) noexcept {
    unsigned char selector[SELECTOR_SIZE] = {};
    put_selector(selector, id, name);
    return DriverSend(code, selector, SELECTOR_SIZE);
}

}  // namespace wardlex
