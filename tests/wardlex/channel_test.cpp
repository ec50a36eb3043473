// SPDX-License-Identifier: ISC
// The channel, seen through exports that use each form: DosUserKillProcess
// sends a direct request, DosUserList a described one with the caller's
// length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fake_kelmdd.h"
#include "wardlex.h"

namespace {

using fakes::Answer;
using fakes::Bytes;

// Each export call opens the device for itself and closes it again, with no handle kept between
// calls: two kills give two opens, two requests and two closes.
TEST(Channel, OpensTheDriverOnceWithTheDriversArgumentsAndClosesIt) {
    fakes::Installed fake;
    EXPECT_EQ(DosUserKillProcess(300), NO_ERROR);
    EXPECT_EQ(DosUserKillProcess(301), NO_ERROR);
    std::vector<fakes::RecordedOpen> opens = fakes::opens();
    ASSERT_EQ(opens.size(), 2u);
    for (const fakes::RecordedOpen& open : opens) {
        EXPECT_EQ(open.name, "KELMDD$");
        EXPECT_EQ(open.cbFile, 0u);
        EXPECT_EQ(open.attribute, 4u);
        EXPECT_EQ(open.open_flags, 1u);
        // 0xC0 is OPEN_FLAGS_NOINHERIT (0x80) together with OPEN_SHARE_DENYNONE (0x40), so child
        // processes don't inherit the handle and other processes can open the driver at the same
        // time.
        EXPECT_EQ(open.open_mode, 0xC0u);
        EXPECT_TRUE(open.eaop_null);
    }
    EXPECT_EQ(fakes::calls().size(), 2u);
    EXPECT_EQ(fakes::closes(), 2u);
}

TEST(Channel, ADirectRequestPassesItsPacketsWithTheirLengths) {
    fakes::Installed fake;
    ASSERT_EQ(DosUserKillProcess(-2), NO_ERROR);
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.category, 204u);
    EXPECT_EQ(call.function, 10u);
    // The process id travels as a 32-bit little-endian word: -2 is 0xFFFFFFFE, so its low byte FE
    // comes first.
    EXPECT_EQ(call.params, (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(call.params_max, 4u);
    EXPECT_EQ(call.params_inout, 4u);
    EXPECT_EQ(call.data_address, nullptr);
    EXPECT_EQ(call.data_max, 0u);
    EXPECT_EQ(call.data_inout, 0u);
}

TEST(Channel, TheDeviceIsClosedAlsoWhenTheCallFails) {
    fakes::Installed fake;
    fakes::script({fakes::result(0xFF0C)});
    EXPECT_EQ(DosUserKillProcess(1), static_cast<APIRET>(ERROR_GEN_FAILURE));
    EXPECT_EQ(fakes::opens().size(), 1u);
    EXPECT_EQ(fakes::closes(), 1u);
}

// Whatever reason the open gives, the caller sees 2. No handle was obtained, so nothing may be
// sent or closed, and the list length stays at 77.
TEST(Channel, ADriverThatCannotBeOpenedGives2AndNoCall) {
    for (APIRET refusal : {APIRET{5}, APIRET{32}, APIRET{110}}) {
        fakes::Installed fake;
        fakes::fail_open(refusal);
        unsigned char buffer[77];
        unsigned long length = sizeof buffer;
        EXPECT_EQ(DosUserKillProcess(1), static_cast<APIRET>(ERROR_FILE_NOT_FOUND)) << refusal;
        EXPECT_EQ(DosUserList(buffer, &length), static_cast<APIRET>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(length, 77u);
        EXPECT_TRUE(fakes::calls().empty());
        EXPECT_EQ(fakes::closes(), 0u);
    }
}

// No fake is installed here, so the failure comes from the open itself. The fill of 0x5A would
// reveal any write to the buffer.
TEST(Channel, WithoutTheDriverTheCallerKeepsItsLength) {
    unsigned char buffer[16];
    std::memset(buffer, 0x5A, sizeof buffer);
    unsigned long length = sizeof buffer;
    EXPECT_EQ(DosUserList(buffer, &length), static_cast<APIRET>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(length, sizeof buffer);
    for (unsigned char c : buffer) {
        EXPECT_EQ(c, 0x5A);
    }
}

struct Translation {
    APIRET driver;
    APIRET caller;
};

// Only results whose high byte is 0xFF are translated; 0xFEFF and plain codes such as 110 pass
// through unchanged. A low byte without a meaning of its own becomes 5, as 0xFF42 does, while
// 0xFF05 becomes 234.
TEST(Channel, DriverResultsAreTranslatedByTheirLowByte) {
    const Translation table[] = {
        {0, 0},       {87, 87},      {110, 110},    {0xFEFF, 0xFEFF}, {0xFF00, 5},
        {0xFF01, 3},  {0xFF05, 234}, {0xFF08, 127}, {0xFF09, 111},    {0xFF0C, 31},
        {0xFF13, 87}, {0xFF42, 5},   {0xFF02, 5},   {0xFFFF, 5},
    };
    fakes::Installed fake;
    for (const Translation& row : table) {
        fakes::script({fakes::result(row.driver)});
        EXPECT_EQ(DosUserKillProcess(1), row.caller) << std::hex << row.driver;
    }
}

TEST(Channel, ADescribedRequestPointsBothDescriptorsAtItsRecords) {
    fakes::Installed fake;
    unsigned char buffer[100] = {1, 2, 3};
    unsigned long length = sizeof buffer;
    ASSERT_EQ(DosUserList(buffer, &length), NO_ERROR);
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.function, 132u);
    EXPECT_EQ(call.params_max, 12u);
    EXPECT_EQ(call.params_inout, 12u);
    EXPECT_EQ(call.data_max, 12u);
    EXPECT_EQ(call.data_inout, 12u);
    EXPECT_EQ(call.params, Bytes(12, 0)) << "no request record: length 0, address 0";
    // The 12-byte descriptor holds the length at offset 0 and the buffer's address at offset 8;
    // the word between them goes out as 0.
    Bytes data(12, 0);
    fakes::put32(data, 0, 100);
    fakes::put32(data, 8, fakes::address_of(buffer));
    EXPECT_EQ(call.data, data);
    EXPECT_EQ(call.reply.bytes, Bytes(buffer, buffer + 100));
    EXPECT_EQ(length, 100u) << "a driver that leaves the descriptor alone";
}

// The first four fields after the label script the driver, and the last two are what the caller
// must get back. The driver's length counts only when set_length is true.
struct NeededCase {
    const char* what;
    APIRET driver;
    bool set_length;
    std::uint32_t length;
    std::uint32_t needed;
    APIRET result;
    unsigned long reported;
};

// A successful call reports the needed size if, as a signed number, it exceeds the descriptor's
// length: 300 against 100 gives 300, but 40 gives 100, and 0x80000000 is negative, so it gives 100
// too. A failed call reports the descriptor's length alone.
TEST(Channel, TheCallerLearnsTheNeededSizeOnlyFromASuccessfulAnswer) {
    const NeededCase table[] = {
        {"needed above length", 0, false, 0, 300, 0, 300},
        {"needed above length, failed", 0xFF05, false, 0, 300, 234, 100},
        {"needed 0: the length the driver left", 0, true, 64, 0, 0, 64},
        {"needed below length", 0, false, 0, 40, 0, 100},
        {"failure keeps the driver's length", 0xFF00, true, 12, 300, 5, 12},
        {"compared as signed numbers", 0, false, 0, 0x80000000u, 0, 100},
    };
    fakes::Installed fake;
    for (const NeededCase& row : table) {
        Answer answer = fakes::result(row.driver);
        // When the length is left unset, the descriptor keeps the caller's 100.
        if (row.set_length) {
            answer.length = row.length;
        }
        answer.needed = row.needed;
        fakes::script({answer});
        unsigned char buffer[100];
        // The call overwrites length, so every row has to start from 100 again.
        unsigned long length = sizeof buffer;
        EXPECT_EQ(DosUserList(buffer, &length), row.result) << row.what;
        EXPECT_EQ(length, row.reported) << row.what;
    }
}

// With a null buffer and length 0 the whole descriptor is zero, and any positive needed size
// exceeds that length, so 850 comes back with NO_ERROR.
TEST(Channel, ASizeQuerySendsNoBufferAndLearnsTheSize) {
    fakes::Installed fake;
    Answer answer;
    answer.needed = 850;
    fakes::script({answer});
    unsigned long length = 0;
    ASSERT_EQ(DosUserList(nullptr, &length), NO_ERROR);
    EXPECT_EQ(length, 850u);
    EXPECT_EQ(fakes::only_call().data, Bytes(12, 0));
}

}  // namespace
