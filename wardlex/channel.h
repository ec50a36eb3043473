// SPDX-License-Identifier: ISC
// The channel to the security driver: one open of "KELMDD$", one
// device-control call of category 204 and one close per request, with the
// driver's result translated into an OS/2 error code. Internal to the library.
#pragma once

#include <cstdint>

#include "wardlex.h"

namespace wardlex {

// Sends a direct request: the parameter packet is the request record (param,
// param_length bytes), the data packet the reply record (data, data_length);
// either may be null with length 0. Returns NO_ERROR, ERROR_FILE_NOT_FOUND when
// the driver cannot be opened (nothing is sent), a system error unchanged, or
// the translation of a driver-defined error.
[[nodiscard]] APIRET DriverRequest(std::uint32_t code, void* param, std::uint32_t param_length,
                                   void* data, std::uint32_t data_length) noexcept;

// Sends a described request: request (request_length bytes, or null and 0)
// and the reply buffer reply of *reply_length bytes (or null and 0) reach the
// driver through two TransferDescriptors. Afterwards *reply_length holds the
// length the driver left, or its needed size when the call succeeded and
// that is larger (the caller's own length when the driver cannot be opened).
// Returns as DriverRequest.
[[nodiscard]] APIRET DriverTransfer(std::uint32_t code, const void* request,
                                    std::uint32_t request_length, void* reply,
                                    unsigned long* reply_length) noexcept;

// Sends a described request that has no reply: request (request_length
// bytes, or null and 0) and an empty reply descriptor. Returns as
// DriverRequest.
[[nodiscard]] inline APIRET DriverSend(std::uint32_t code, const void* request,
                                       std::uint32_t request_length) noexcept {
    unsigned long no_reply = 0;
    return DriverTransfer(code, request, request_length, nullptr, &no_reply);
}

// Sends a UserSelector of id and name (null: none) as a described request
// with no reply. Returns as DriverRequest.
[[nodiscard]] APIRET send_selector(std::uint32_t code, long id, const char* name) noexcept;

}  // namespace wardlex
