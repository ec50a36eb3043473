// SPDX-License-Identifier: ISC
#include "os2emu/devices.h"

#include <cstring>
#include <mutex>

#include "ascii.h"

namespace os2emu {

namespace {

constexpr unsigned DEVICE_SLOTS = 16;
constexpr unsigned HANDLE_SLOTS = 256;

struct DeviceSlot {
    bool used;
    char name[DEVICE_NAME_MAX + 1];
    Device device;
};

// An open handle keeps its own copy of the handlers, so removing a device
// never pulls them from under a call in progress.
struct HandleSlot {
    bool used;
    Device device;
};

std::mutex table_lock;
DeviceSlot devices[DEVICE_SLOTS];
HandleSlot handles[HANDLE_SLOTS];

bool same_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char ca = ascii_lower(static_cast<unsigned char>(*a));
        const unsigned char cb = ascii_lower(static_cast<unsigned char>(*b));
        if (ca != cb) {
            return false;
        }
        if (ca == '\0') {
            return true;
        }
    }
}

// Must be called with table_lock held.
DeviceSlot* find_device(const char* name) {
    for (DeviceSlot& slot : devices) {
        if (slot.used && same_name(slot.name, name)) {
            return &slot;
        }
    }
    return nullptr;
}

// Handles are slot numbers plus one, so 0 is never a handle. Must be called
// with table_lock held.
HandleSlot* find_handle(HFILE h) {
    if (h == 0 || h > HANDLE_SLOTS || !handles[h - 1].used) {
        return nullptr;
    }
    return &handles[h - 1];
}

// Takes a free handle for device and reports it through phf and pulAction;
// ERROR_TOO_MANY_OPEN_FILES when none is left. Must be called with
// table_lock held.
APIRET open_handle(const Device& device, PHFILE phf, PULONG pulAction) {
    for (ULONG i = 0; i < HANDLE_SLOTS; ++i) {
        if (!handles[i].used) {
            handles[i].used = true;
            handles[i].device = device;
            *phf = i + 1;
            if (pulAction != nullptr) {
                *pulAction = FILE_EXISTED;
            }
            return NO_ERROR;
        }
    }
    return ERROR_TOO_MANY_OPEN_FILES;
}

}  // namespace

bool install_device(const char* name, const Device& device) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > DEVICE_NAME_MAX) {
        return false;
    }
    std::lock_guard<std::mutex> guard(table_lock);
    DeviceSlot* slot = find_device(name);
    for (unsigned i = 0; slot == nullptr && i < DEVICE_SLOTS; ++i) {
        if (!devices[i].used) {
            slot = &devices[i];
        }
    }
    if (slot == nullptr) {
        return false;
    }
    slot->used = true;
    std::strcpy(slot->name, name);
    slot->device = device;
    return true;
}

bool remove_device(const char* name) {
    if (name == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(table_lock);
    DeviceSlot* slot = find_device(name);
    if (slot == nullptr) {
        return false;
    }
    *slot = DeviceSlot{};
    return true;
}

}  // namespace os2emu

using os2emu::Device;

extern "C" APIRET APIENTRY DosOpen(PCSZ name, PHFILE phf, PULONG pulAction, ULONG cbFile,
                                   ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode,
                                   PEAOP2 peaop2) {
    if (name == nullptr || phf == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Device device;
    {
        std::lock_guard<std::mutex> guard(os2emu::table_lock);
        const os2emu::DeviceSlot* slot = os2emu::find_device(name);
        if (slot == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        device = slot->device;
        // A device that takes every open gets its handle in the same turn
        // of the lock; every request of the library opens anew.
        if (device.open == nullptr) {
            return os2emu::open_handle(device, phf, pulAction);
        }
    }
    APIRET rc =
        device.open(device.context, name, cbFile, ulAttribute, fsOpenFlags, fsOpenMode, peaop2);
    if (rc != NO_ERROR) {
        return rc;
    }
    {
        std::lock_guard<std::mutex> guard(os2emu::table_lock);
        rc = os2emu::open_handle(device, phf, pulAction);
    }
    // The device accepted an open that cannot be kept: give it its close.
    if (rc != NO_ERROR && device.close != nullptr) {
        device.close(device.context);
    }
    return rc;
}

extern "C" APIRET APIENTRY DosDevIOCtl(HFILE h, ULONG category, ULONG function, PVOID pParams,
                                       ULONG cbParmLenMax, PULONG pcbParmLen, PVOID pData,
                                       ULONG cbDataLenMax, PULONG pcbDataLen) {
    Device device;
    {
        std::lock_guard<std::mutex> guard(os2emu::table_lock);
        const os2emu::HandleSlot* slot = os2emu::find_handle(h);
        if (slot == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        device = slot->device;
    }
    if (device.ioctl == nullptr) {
        return ERROR_INVALID_FUNCTION;
    }
    return device.ioctl(device.context, category, function, pParams, cbParmLenMax, pcbParmLen,
                        pData, cbDataLenMax, pcbDataLen);
}

extern "C" APIRET APIENTRY DosClose(HFILE h) {
    Device device;
    {
        std::lock_guard<std::mutex> guard(os2emu::table_lock);
        os2emu::HandleSlot* slot = os2emu::find_handle(h);
        if (slot == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        device = slot->device;
        *slot = os2emu::HandleSlot{};
    }
    if (device.close != nullptr) {
        device.close(device.context);
    }
    return NO_ERROR;
}
