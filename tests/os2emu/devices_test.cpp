// SPDX-License-Identifier: ISC
#include "os2emu/devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os2emu/os2emu.h"

namespace {

// A device that records what it was handed and answers with a set result.
struct Probe {
    APIRET open_result = NO_ERROR;
    APIRET ioctl_result = NO_ERROR;
    int opens = 0;
    int closes = 0;
    std::atomic<int> ioctls{0};
    PCSZ name = nullptr;
    ULONG cbFile = 0, attribute = 0, open_flags = 0, open_mode = 0;
    PEAOP2 eaop = nullptr;
    ULONG category = 0, function = 0, params_max = 0, data_max = 0;
    PVOID params = nullptr, data = nullptr;
    PULONG params_inout = nullptr, data_inout = nullptr;
};

APIRET probe_open(void* context, PCSZ name, ULONG cbFile, ULONG attribute, ULONG open_flags,
                  ULONG open_mode, PEAOP2 eaop) {
    auto* p = static_cast<Probe*>(context);
    ++p->opens;
    p->name = name;
    p->cbFile = cbFile;
    p->attribute = attribute;
    p->open_flags = open_flags;
    p->open_mode = open_mode;
    p->eaop = eaop;
    return p->open_result;
}

APIRET probe_ioctl(void* context, ULONG category, ULONG function, PVOID params, ULONG params_max,
                   PULONG params_inout, PVOID data, ULONG data_max, PULONG data_inout) {
    auto* p = static_cast<Probe*>(context);
    ++p->ioctls;
    p->category = category;
    p->function = function;
    p->params = params;
    p->params_max = params_max;
    p->params_inout = params_inout;
    p->data = data;
    p->data_max = data_max;
    p->data_inout = data_inout;
    return p->ioctl_result;
}

void probe_close(void* context) { ++static_cast<Probe*>(context)->closes; }

APIRET count_ioctl(void* context, ULONG, ULONG, PVOID, ULONG, PULONG, PVOID, ULONG, PULONG) {
    ++*static_cast<std::atomic<int>*>(context);
    return NO_ERROR;
}

os2emu::Device probe_device(Probe& probe) { return {probe_open, probe_ioctl, probe_close, &probe}; }

APIRET open_device(PCSZ name, HFILE* handle) {
    ULONG action = 0;
    return DosOpen(name, handle, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS, 0xC0,
                   nullptr);
}

TEST(DeviceTable, OpenOfANameNotInstalledFailsAndLeavesTheHandle) {
    HFILE handle = 1234;
    ULONG action = 77;
    EXPECT_EQ(DosOpen("NODEV$", &handle, &action, 0, 0, 1, 0xC0, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(handle, 1234u);
    EXPECT_EQ(action, 77u);
}

TEST(DeviceTable, OpenHandsTheDeviceItsArgumentsAndReportsAnExistingObject) {
    Probe probe;
    ASSERT_TRUE(os2emu::install_device("PROBE$", probe_device(probe)));
    HFILE handle = 0;
    ULONG action = 0;
    auto* eaop = reinterpret_cast<PEAOP2>(0x1000);
    const char* name = "PROBE$";
    ASSERT_EQ(DosOpen(name, &handle, &action, 5, 4, 1, 0xC0, eaop), NO_ERROR);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(action, static_cast<ULONG>(FILE_EXISTED));
    EXPECT_EQ(probe.name, name);
    EXPECT_EQ(probe.cbFile, 5u);
    EXPECT_EQ(probe.attribute, 4u);
    EXPECT_EQ(probe.open_flags, 1u);
    EXPECT_EQ(probe.open_mode, 0xC0u);
    EXPECT_EQ(probe.eaop, eaop);
    EXPECT_EQ(DosClose(handle), NO_ERROR);
    EXPECT_EQ(probe.closes, 1);
    EXPECT_TRUE(os2emu::remove_device("PROBE$"));
}

TEST(DeviceTable, IoctlHandsEveryArgumentUnchangedAndReturnsTheDevicesResult) {
    Probe probe;
    probe.ioctl_result = 0xFF13;
    ASSERT_TRUE(os2emu::install_device("PROBE$", probe_device(probe)));
    HFILE handle = 0;
    ASSERT_EQ(open_device("PROBE$", &handle), NO_ERROR);
    unsigned char params[7] = {};
    unsigned char data[3] = {};
    ULONG params_inout = 7, data_inout = 3;
    EXPECT_EQ(DosDevIOCtl(handle, 204, 161, params, 7, &params_inout, data, 3, &data_inout),
              0xFF13u);
    EXPECT_EQ(probe.category, 204u);
    EXPECT_EQ(probe.function, 161u);
    EXPECT_EQ(probe.params, params);
    EXPECT_EQ(probe.params_max, 7u);
    EXPECT_EQ(probe.params_inout, &params_inout);
    EXPECT_EQ(probe.data, data);
    EXPECT_EQ(probe.data_max, 3u);
    EXPECT_EQ(probe.data_inout, &data_inout);
    EXPECT_EQ(DosDevIOCtl(handle, 1, 2, nullptr, 0, nullptr, nullptr, 0, nullptr), 0xFF13u);
    EXPECT_EQ(probe.params, nullptr);
    EXPECT_EQ(probe.params_inout, nullptr);
    EXPECT_EQ(DosClose(handle), NO_ERROR);
    os2emu::remove_device("PROBE$");
}

TEST(DeviceTable, AHandleThatIsNotOpenIsInvalid) {
    Probe probe;
    ASSERT_TRUE(os2emu::install_device("PROBE$", probe_device(probe)));
    HFILE handle = 0;
    ASSERT_EQ(open_device("PROBE$", &handle), NO_ERROR);
    ASSERT_EQ(DosClose(handle), NO_ERROR);
    for (HFILE h : {handle, HFILE{0}, HFILE{257}, HFILE{0xFFFFFFFF}}) {
        EXPECT_EQ(DosDevIOCtl(h, 204, 7, nullptr, 0, nullptr, nullptr, 0, nullptr),
                  static_cast<APIRET>(ERROR_INVALID_HANDLE))
            << h;
        EXPECT_EQ(DosClose(h), static_cast<APIRET>(ERROR_INVALID_HANDLE)) << h;
    }
    EXPECT_EQ(probe.ioctls, 0);
    EXPECT_EQ(probe.closes, 1);
    os2emu::remove_device("PROBE$");
}

TEST(DeviceTable, ADeviceCanRefuseTheOpen) {
    Probe probe;
    probe.open_result = 5;
    ASSERT_TRUE(os2emu::install_device("PROBE$", probe_device(probe)));
    HFILE handle = 99;
    EXPECT_EQ(open_device("PROBE$", &handle), 5u);
    EXPECT_EQ(handle, 99u);
    EXPECT_EQ(probe.closes, 0);
    os2emu::remove_device("PROBE$");
}

TEST(DeviceTable, NamesIgnoreCaseAndAreBounded) {
    Probe probe;
    ASSERT_TRUE(os2emu::install_device("PROBE$", probe_device(probe)));
    HFILE handle = 0;
    ASSERT_EQ(open_device("probe$", &handle), NO_ERROR);
    EXPECT_EQ(DosClose(handle), NO_ERROR);
    EXPECT_EQ(open_device("PROBE", &handle), static_cast<APIRET>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(os2emu::remove_device("Probe$"));
    EXPECT_FALSE(os2emu::remove_device("PROBE$"));

    EXPECT_FALSE(os2emu::install_device(nullptr, probe_device(probe)));
    EXPECT_FALSE(os2emu::install_device("", probe_device(probe)));
    EXPECT_TRUE(os2emu::install_device(std::string(31, 'D').c_str(), probe_device(probe)));
    EXPECT_TRUE(os2emu::remove_device(std::string(31, 'D').c_str()));
    EXPECT_FALSE(os2emu::install_device(std::string(32, 'D').c_str(), probe_device(probe)));
}

TEST(DeviceTable, ArgumentsOfOpenAreChecked) {
    HFILE handle = 0;
    EXPECT_EQ(DosOpen(nullptr, &handle, nullptr, 0, 0, 1, 0, nullptr),
              static_cast<APIRET>(ERROR_INVALID_PARAMETER));
    Probe probe;
    ASSERT_TRUE(os2emu::install_device("PROBE$", probe_device(probe)));
    EXPECT_EQ(DosOpen("PROBE$", nullptr, nullptr, 0, 0, 1, 0, nullptr),
              static_cast<APIRET>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(probe.opens, 0);
    // The action word is optional.
    ASSERT_EQ(DosOpen("PROBE$", &handle, nullptr, 0, 0, 1, 0, nullptr), NO_ERROR);
    EXPECT_EQ(DosClose(handle), NO_ERROR);
    os2emu::remove_device("PROBE$");
}

TEST(DeviceTable, InstallingAgainReplacesAndRemovalSparesOpenHandles) {
    Probe first, second;
    ASSERT_TRUE(os2emu::install_device("PROBE$", probe_device(first)));
    HFILE old_handle = 0;
    ASSERT_EQ(open_device("PROBE$", &old_handle), NO_ERROR);
    ASSERT_TRUE(os2emu::install_device("PROBE$", probe_device(second)));
    HFILE new_handle = 0;
    ASSERT_EQ(open_device("PROBE$", &new_handle), NO_ERROR);
    EXPECT_EQ(second.opens, 1);
    ASSERT_TRUE(os2emu::remove_device("PROBE$"));
    EXPECT_EQ(open_device("PROBE$", &new_handle), static_cast<APIRET>(ERROR_FILE_NOT_FOUND));

    // Each open handle goes on talking to the device it was opened on.
    EXPECT_EQ(DosDevIOCtl(old_handle, 1, 1, nullptr, 0, nullptr, nullptr, 0, nullptr), NO_ERROR);
    EXPECT_EQ(DosClose(old_handle), NO_ERROR);
    EXPECT_EQ(first.ioctls, 1);
    EXPECT_EQ(first.closes, 1);
    EXPECT_EQ(second.ioctls, 0);
}

TEST(DeviceTable, ADeviceWithoutIoctlAnswersInvalidFunction) {
    ASSERT_TRUE(os2emu::install_device("MUTE$", os2emu::Device{}));
    HFILE handle = 0;
    ASSERT_EQ(open_device("MUTE$", &handle), NO_ERROR);
    EXPECT_EQ(DosDevIOCtl(handle, 1, 1, nullptr, 0, nullptr, nullptr, 0, nullptr),
              static_cast<APIRET>(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(DosClose(handle), NO_ERROR);
    os2emu::remove_device("MUTE$");
}

TEST(DeviceTable, HandlesRunOutAndComeBack) {
    Probe probe;
    ASSERT_TRUE(os2emu::install_device("PROBE$", probe_device(probe)));
    std::vector<HFILE> handles;
    HFILE handle = 0;
    while (open_device("PROBE$", &handle) == NO_ERROR) {
        handles.push_back(handle);
        ASSERT_LE(handles.size(), 10000u);
    }
    EXPECT_EQ(open_device("PROBE$", &handle), static_cast<APIRET>(ERROR_TOO_MANY_OPEN_FILES));
    // A refused open is closed again on the device's side.
    EXPECT_EQ(probe.opens - probe.closes, static_cast<int>(handles.size()));
    EXPECT_EQ(DosClose(handles.back()), NO_ERROR);
    EXPECT_EQ(open_device("PROBE$", &handle), NO_ERROR);
    handles.back() = handle;
    for (HFILE h : handles) {
        EXPECT_EQ(DosClose(h), NO_ERROR);
    }
    EXPECT_EQ(probe.opens, probe.closes);
    os2emu::remove_device("PROBE$");
}

TEST(DeviceTable, ManyThreadsOpenCallAndCloseAtOnce) {
    std::atomic<int> ioctls{0};
    ASSERT_TRUE(
        os2emu::install_device("PROBE$", os2emu::Device{nullptr, count_ioctl, nullptr, &ioctls}));
    constexpr int THREADS = 8, ROUNDS = 500;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < ROUNDS; ++i) {
                HFILE h = 0;
                if (open_device("PROBE$", &h) != NO_ERROR ||
                    DosDevIOCtl(h, 1, 1, nullptr, 0, nullptr, nullptr, 0, nullptr) != NO_ERROR ||
                    DosClose(h) != NO_ERROR) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ioctls, THREADS * ROUNDS);
    os2emu::remove_device("PROBE$");
}

}  // namespace
