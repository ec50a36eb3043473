// SPDX-License-Identifier: ISC
// The stand-in's process-wide device table, from name to handler. DosOpen
// looks names up here; tests and the stand-in's own drivers install devices
// through these calls. Every call is thread-safe.
//
// The shared library keeps these calls to itself: programs reach devices only
// through DosOpen. A test links the same objects from the archive
// os2emu_static instead, and so carries a DosOpen and a table of its own, to
// which WARDLEX's imports bind as well.
#pragma once

#include "os2emu/os2emu.h"

namespace os2emu {

// A device's handlers. Each receives the context it was installed with and,
// for open and ioctl, the caller's arguments unchanged. A null open accepts
// every open; a null ioctl answers ERROR_INVALID_FUNCTION; a null close is
// skipped. Handlers run outside the table's lock and may be called from
// several threads at once.
using DeviceOpen = APIRET (*)(void* context, PCSZ name, ULONG cbFile, ULONG ulAttribute,
                              ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2);
using DeviceIoctl = APIRET (*)(void* context, ULONG category, ULONG function, PVOID pParams,
                               ULONG cbParmLenMax, PULONG pcbParmLen, PVOID pData,
                               ULONG cbDataLenMax, PULONG pcbDataLen);
using DeviceClose = void (*)(void* context);

struct Device {
    DeviceOpen open;
    DeviceIoctl ioctl;
    DeviceClose close;
    void* context;
};

// The longest device name the table holds.
constexpr unsigned long DEVICE_NAME_MAX = 31;

// Installs device under name, replacing a device of the same name (ASCII case
// ignored). Returns false, installing nothing, for a null, empty or longer
// than DEVICE_NAME_MAX name or when the table is full.
[[nodiscard]] bool install_device(const char* name, const Device& device);

// Removes the device called name; returns false when none is installed.
// Handles already open on it keep its handlers until they are closed.
bool remove_device(const char* name);

}  // namespace os2emu
