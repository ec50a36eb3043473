// SPDX-License-Identifier: ISC
// The access-list and action calls against the scripted driver. Linked with
// the library's static archive, so that the access-list block's allocation
// can be watched through the library's memory seam.
#include "access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "fake_kelmdd.h"
#include "wardlex.h"

namespace {

using fakes::address_of;
using fakes::Answer;
using fakes::Bytes;
using fakes::chars;
using fakes::selector;

// Typed as APIRET so that EXPECT_EQ compares two values of one type; where an ERROR_ constant is
// used directly in EXPECT_EQ below, the cast is written out.
constexpr APIRET INVALID = ERROR_INVALID_PARAMETER;

// Watches the access-list block: hands out blocks full of 0xA5 (so a byte
// the library forgets to write shows up), and at the release records
// whether every byte had been zeroed. Each test restores the library's own
// heap.
struct BlockWatch {
    // Counts attempts, not successes: it is raised before the fail check, so a refused allocation
    // still shows here.
    std::size_t allocations = 0;
    // Size of the latest block handed out, and the bound of the zero scan in watched_release. One
    // block is tracked at a time.
    std::size_t size = 0;
    void* block = nullptr;
    bool released = false;
    // Starts false, so a test whose block is not released fails its check instead of passing by
    // default.
    bool zeroed_at_release = false;
    bool fail = false;
};
// Global because the two hooks receive no context argument; the fixture must therefore reset it
// before a test.
BlockWatch watch;

void* watched_allocate(std::size_t size) {
    ++watch.allocations;
    if (watch.fail) {
        return nullptr;
    }
    watch.size = size;
    watch.block = std::malloc(size);
    std::memset(watch.block, 0xA5, size);
    return watch.block;
}

// The scan has to come before std::free, while the block may still be read. The flag starts true
// and a single nonzero byte clears it for good, so for an 88-byte block bytes 0 to 87 must be 0.
void watched_release(void* block) {
    EXPECT_EQ(block, watch.block);
    const auto* bytes = static_cast<const unsigned char*>(block);
    watch.zeroed_at_release = true;
    for (std::size_t i = 0; i < watch.size; ++i) {
        if (bytes[i] != 0) {
            watch.zeroed_at_release = false;
        }
    }
    watch.released = true;
    std::free(block);
}

class AccessCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        // googletest builds a new fixture object for each test, but watch is a global and would
        // keep the counts of the test before.
        watch = BlockWatch{};
        wardlex::acl_block_memory = {watched_allocate, watched_release};
        fakes::install();
    }
    // Runs even after a failed ASSERT_ in the test body, so the hooks do not leak into a later
    // test. A test may already have called fakes::remove itself, so that call has to bear being
    // repeated.
    void TearDown() override {
        fakes::remove();
        wardlex::restore_acl_block_memory();
    }
};

struct Refusal {
    const char* what;
    std::function<APIRET()> call;
};

TEST_F(AccessCalls, RefusalsSendAndAllocateNothing) {
    // These locals are static so that the lambdas in the table can use them without a capture.
    static unsigned char buffer[8];
    static unsigned long length = 8;
    static unsigned long action = 0;
    // 85 is the fixed part of the block. 0xFFFFFFAB + 85 is exactly 2^32 and would wrap to 0, and
    // 0xFFFFFFFF + 85 would wrap to 84, so either sum taken in 32 bits would ask for a block far
    // too small for its entries.
    const Refusal table[] = {
        {"acl add: no name", [] { return DosUserAclAdd(1, nullptr, buffer, 8); }},
        {"acl add: entries missing", [] { return DosUserAclAdd(1, "l", nullptr, 1); }},
        {"acl add: 85 + n past 32 bits", [] { return DosUserAclAdd(1, "l", buffer, 0xFFFFFFABu); }},
        {"acl add: largest n", [] { return DosUserAclAdd(1, "l", buffer, 0xFFFFFFFFu); }},
        {"acl set: no name", [] { return DosUserAclSet(1, nullptr, nullptr, 0); }},
        {"acl set: entries missing", [] { return DosUserAclSet(1, "l", nullptr, 4); }},
        {"acl set: 85 + n past 32 bits", [] { return DosUserAclSet(1, "l", buffer, 0xFFFFFFABu); }},
        {"acl query: no name", [] { return DosUserAclQuery(1, nullptr, buffer, &length); }},
        {"acl query: no length", [] { return DosUserAclQuery(1, "l", buffer, nullptr); }},
        {"acl query: length without buffer",
         [] { return DosUserAclQuery(1, "l", nullptr, &length); }},
        {"acl list: no length", [] { return DosUserAclList(1, buffer, nullptr); }},
        {"acl list: length without buffer", [] { return DosUserAclList(1, nullptr, &length); }},
        {"check action: no path", [] { return DosUserCheckAction(1, 2, 3, nullptr); }},
        {"get action: no path", [] { return DosUserGetAction(1, "l", &action, nullptr); }},
        {"get action: no action", [] { return DosUserGetAction(1, "l", nullptr, "/p"); }},
    };
    for (const Refusal& row : table) {
        EXPECT_EQ(row.call(), INVALID) << row.what;
    }
    // A refusal must come before the driver is opened and before the block is allocated, and must
    // leave the caller's length at 8.
    EXPECT_TRUE(fakes::opens().empty());
    EXPECT_EQ(watch.allocations, 0u);
    EXPECT_EQ(length, 8u);
}

// The 85 bytes are a 4-byte id, 80 name characters and a closing NUL. The id -4 travels as
// 0xFFFFFFFC. A null entries pointer is accepted here because the count is 0.
TEST_F(AccessCalls, AclAddWithoutEntriesSendsAnEightyFiveByteBlock) {
    ASSERT_EQ(DosUserAclAdd(-4, "staff", nullptr, 0), NO_ERROR);
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.function, 136u);
    EXPECT_EQ(call.request.length, 85u);
    // The block has been released by now, so only its address is compared; the contents come from
    // the bytes recorded during the call.
    EXPECT_EQ(call.request.address, address_of(watch.block));
    EXPECT_EQ(call.request.bytes, selector(0xFFFFFFFC, "staff"));
    EXPECT_EQ(call.reply.length, 0u);
    EXPECT_EQ(call.reply.address, 0u);
}

TEST_F(AccessCalls, AclSetWritesEveryByteOfTheBlock) {
    const std::string name = chars(80, 'n');
    // The 0 in second place would end a string copy early, so this checks that the entries are
    // copied by count. With the 80-character name the block is 85 + 5 = 90 bytes.
    const unsigned char entries[5] = {1, 0, 2, 0xFF, 3};
    ASSERT_EQ(DosUserAclSet(7, name.c_str(), entries, sizeof entries), NO_ERROR);
    Bytes expected = selector(7, name);
    expected.insert(expected.end(), entries, entries + 5);
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.function, 137u);
    EXPECT_EQ(call.request.length, 90u);
    EXPECT_EQ(call.request.bytes, expected) << "byte 84 is 0, the entries begin at 85";
}

TEST_F(AccessCalls, AclNamesAreCutToEightyCharacters) {
    const std::string name = chars(81, 'm');
    ASSERT_EQ(DosUserAclAdd(7, name.c_str(), nullptr, 0), NO_ERROR);
    EXPECT_EQ(fakes::only_call().request.bytes, selector(7, chars(80, 'm')));
}

// The entries give a block of 85 + 3 = 88 bytes. The loop covers a success, a 0xFF00 result and a
// plain 87, because the clean-up must not depend on the outcome.
TEST_F(AccessCalls, TheBlockIsZeroedBeforeItsReleaseWhateverTheResult) {
    const unsigned char entries[3] = {9, 9, 9};
    for (APIRET driver : {APIRET{0}, APIRET{0xFF00}, APIRET{87}}) {
        // Without this reset the allocation count would add up over the rounds, and the flags of
        // an earlier round could hide a missing release.
        watch = BlockWatch{};
        fakes::script({fakes::result(driver)});
        DosUserAclAdd(1, "list", entries, sizeof entries);
        EXPECT_EQ(watch.allocations, 1u);
        EXPECT_EQ(watch.size, 88u);
        EXPECT_TRUE(watch.released) << std::hex << driver;
        EXPECT_TRUE(watch.zeroed_at_release) << std::hex << driver;
    }
    watch = BlockWatch{};
    // With this in force the call gives ERROR_FILE_NOT_FOUND rather than 110. The block is already
    // allocated at that point, so this path has to clear and release it too.
    fakes::fail_open(110);
    EXPECT_EQ(DosUserAclSet(1, "list", entries, sizeof entries),
              static_cast<APIRET>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(watch.released);
    EXPECT_TRUE(watch.zeroed_at_release);
}

TEST_F(AccessCalls, AFailedAllocationSendsNothing) {
    watch.fail = true;
    const unsigned char entries[1] = {1};
    EXPECT_EQ(DosUserAclAdd(1, "l", entries, 1), static_cast<APIRET>(ERROR_NOT_ENOUGH_MEMORY));
    // 0xFFFFFFAA + 85 is 0xFFFFFFFF, one below the wrap. The array really holds one byte, so the
    // library must not read the entries until the allocation has succeeded.
    EXPECT_EQ(DosUserAclSet(1, "l", entries, 0xFFFFFFAAu),
              static_cast<APIRET>(ERROR_NOT_ENOUGH_MEMORY))
        << "the largest length whose block size still fits in 32 bits";
    // Both calls got as far as the allocator, unlike the refusals above, which stop before it.
    EXPECT_EQ(watch.allocations, 2u);
    EXPECT_TRUE(fakes::opens().empty());
}

TEST_F(AccessCalls, AclQuerySendsTheSelectorAndTheCallersBuffer) {
    Answer answer = fakes::reply_with({'a', 'c', 'l'});
    // On success the caller's length receives this needed size, here 64, although the buffer has
    // 16 bytes and the reply only 3.
    answer.needed = 64;
    fakes::script({answer});
    unsigned char buffer[16] = {};
    unsigned long length = sizeof buffer;
    ASSERT_EQ(DosUserAclQuery(-1, "admins", buffer, &length), NO_ERROR);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(buffer[2], 'l');
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.function, 135u);
    EXPECT_EQ(call.request.bytes, selector(0xFFFFFFFF, "admins"));
    // The driver is given the caller's own buffer, with no copy in between.
    EXPECT_EQ(call.reply.address, address_of(buffer));
    EXPECT_EQ(call.reply.length, 16u);
}

// A null buffer is accepted together with length 0; the refusal table shows the same null buffer
// refused with a length of 8.
TEST_F(AccessCalls, AclQueryAndListCanAskForTheSizeAlone) {
    Answer answer;
    answer.needed = 300;
    fakes::script({answer, answer});
    unsigned long length = 0;
    ASSERT_EQ(DosUserAclQuery(2, "x", nullptr, &length), NO_ERROR);
    EXPECT_EQ(length, 300u);
    // The first call left 300 here, and a null buffer with a nonzero length would be refused.
    length = 0;
    ASSERT_EQ(DosUserAclList(2, nullptr, &length), NO_ERROR);
    EXPECT_EQ(length, 300u);
}

// On failure the length comes from the answer's length field, 3, and not from needed, 300, as it
// would on success. Driver code 0xFF09 comes back as ERROR_BUFFER_OVERFLOW.
TEST_F(AccessCalls, AFailedAclQueryStillReportsTheDriversLength) {
    Answer answer = fakes::result(0xFF09);
    answer.reply = {1};
    answer.length = 3;
    answer.needed = 300;
    fakes::script({answer});
    unsigned char buffer[8] = {};
    unsigned long length = sizeof buffer;
    EXPECT_EQ(DosUserAclQuery(2, "x", buffer, &length), static_cast<APIRET>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(length, 3u);
}

TEST_F(AccessCalls, AclListSendsTheListNumberAlone) {
    unsigned char buffer[4];
    unsigned long length = sizeof buffer;
    ASSERT_EQ(DosUserAclList(0x01020304, buffer, &length), NO_ERROR);
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.function, 138u);
    // The number is sent low byte first, so 0x01020304 becomes 4, 3, 2, 1.
    EXPECT_EQ(call.request.bytes, (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(call.reply.address, address_of(buffer));
    EXPECT_EQ(call.reply.length, 4u);
}

// Unlike add, set and query, update takes a null name and sends it as an empty one.
TEST_F(AccessCalls, AclUpdateSendsTheSelectorWithOrWithoutAName) {
    ASSERT_EQ(DosUserAclUpdate(3, nullptr), NO_ERROR);
    ASSERT_EQ(DosUserAclUpdate(-3, "ops"), NO_ERROR);
    std::vector<fakes::RecordedCall> calls = fakes::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, 133u);
    EXPECT_EQ(calls[0].request.bytes, selector(3, ""));
    EXPECT_EQ(calls[1].request.bytes, selector(0xFFFFFFFD, "ops"));
    EXPECT_EQ(calls[1].reply.length, 0u);
}

TEST_F(AccessCalls, CheckActionSendsTheValuesAndThePathCutTo260) {
    const std::string path = chars(300, 'p');
    ASSERT_EQ(DosUserCheckAction(1, 0x22, 0xFFFFFFFF, path.c_str()), NO_ERROR);
    // The record is three 4-byte values, 260 path characters and a NUL: 12 + 260 + 1 = 273.
    Bytes expected(273, 0);
    fakes::put32(expected, 0, 1);
    fakes::put32(expected, 4, 0x22);
    fakes::put32(expected, 8, 0xFFFFFFFF);
    fakes::put_chars(expected, 12, chars(260, 'p'));
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.function, 3u);
    // This call passes its record directly as the parameters, not through request and reply
    // descriptors.
    EXPECT_FALSE(call.described);
    EXPECT_EQ(call.params, expected);
    EXPECT_EQ(call.data_address, nullptr);
    EXPECT_EQ(call.data_max, 0u);

    fakes::script({fakes::result(0xFF00)});
    EXPECT_EQ(DosUserCheckAction(1, 2, 3, "/x"), static_cast<APIRET>(ERROR_ACCESS_DENIED));
}

TEST_F(AccessCalls, CheckKillAndKillProcessSendTheirValues) {
    ASSERT_EQ(DosUserCheckKill(10, 20, 0x80000000u), NO_ERROR);
    ASSERT_EQ(DosUserKillProcess(65535), NO_ERROR);
    std::vector<fakes::RecordedCall> calls = fakes::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, 4u);
    EXPECT_EQ(calls[0].params, (Bytes{10, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(calls[0].data_address, nullptr);
    EXPECT_EQ(calls[1].function, 10u);
    EXPECT_EQ(calls[1].params, (Bytes{0xFF, 0xFF, 0, 0}));
}

TEST_F(AccessCalls, WithoutTheDriverKillAndCheckKillGive2) {
    // Takes away the driver that SetUp installed; TearDown calls remove once more.
    fakes::remove();
    EXPECT_EQ(DosUserKillProcess(1), static_cast<APIRET>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(DosUserCheckKill(1, 2, 3), static_cast<APIRET>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(DosUserCheckAction(1, 2, 3, "/p"), static_cast<APIRET>(ERROR_FILE_NOT_FOUND));
    unsigned long action = 0;
    EXPECT_EQ(DosUserGetAction(1, "l", &action, "/p"), static_cast<APIRET>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(action, 0u);
    EXPECT_EQ(DosUserAclAdd(1, "l", nullptr, 0), static_cast<APIRET>(ERROR_FILE_NOT_FOUND));
    // Even without a driver the add call allocated its block, so it must have been cleared on
    // release.
    EXPECT_TRUE(watch.zeroed_at_release);
}

// Builds the expected record: id at 0, name from 4, path from 89, action at 350. The path has 261
// bytes, 260 characters and a NUL, and the action ends the record at 354. Bytes not written stay
// 0, including the gap behind the name.
Bytes action_request(std::uint32_t id, const std::string& name, const std::string& path,
                     std::uint32_t action) {
    Bytes bytes(354, 0);
    fakes::put32(bytes, 0, id);
    fakes::put_chars(bytes, 4, name);
    fakes::put_chars(bytes, 89, path);
    fakes::put32(bytes, 350, action);
    return bytes;
}

TEST_F(AccessCalls, GetActionSendsTheRequestRecord) {
    const std::string name = chars(80, 'n');
    const std::string path = chars(300, 'p');
    unsigned long action = 0;
    ASSERT_EQ(DosUserGetAction(5, name.c_str(), &action, path.c_str()), NO_ERROR);
    ASSERT_EQ(DosUserGetAction(-1, nullptr, &action, "/etc"), NO_ERROR);
    std::vector<fakes::RecordedCall> calls = fakes::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, 160u);
    EXPECT_EQ(calls[0].request.length, 354u);
    EXPECT_EQ(calls[0].request.bytes, action_request(5, name, chars(260, 'p'), 0));
    EXPECT_EQ(calls[0].reply.length, 4u);
    // The four reply bytes are 0 when the driver receives them, so a driver that writes nothing
    // leaves a 0 answer.
    EXPECT_EQ(calls[0].reply.bytes, Bytes(4, 0));
    EXPECT_EQ(calls[1].request.bytes, action_request(0xFFFFFFFF, "", "/etc", 0));
}

// The reply bytes 44 33 22 11 read as 0x11223344. That value reaches the caller only when the call
// succeeds and the caller passed 0; a nonzero value passed in is kept.
TEST_F(AccessCalls, GetActionStoresTheAnswerOnlyOverAZeroValue) {
    struct Case {
        const char* what;
        unsigned long given;
        APIRET driver;
        APIRET result;
        unsigned long after;
    };
    const Case table[] = {
        {"0 and success: the driver's value", 0, 0, 0, 0x11223344},
        {"5 and success: the caller's value", 5, 0, 0, 5},
        {"0 and failure: untouched", 0, 0xFF13, 87, 0},
        {"5 and failure: untouched", 5, 0xFF00, 5, 5},
    };
    for (const Case& row : table) {
        Answer answer = fakes::reply_with({0x44, 0x33, 0x22, 0x11});
        answer.result = row.driver;
        fakes::script({answer});
        unsigned long action = row.given;
        EXPECT_EQ(DosUserGetAction(1, "l", &action, "/p"), row.result) << row.what;
        EXPECT_EQ(action, row.after) << row.what;
        // The caller's value is also sent in the request, at offset 350. The fixture's driver
        // stays installed over all rows and its calls pile up, so the latest one is taken.
        EXPECT_EQ(fakes::get32(fakes::calls().back().request.bytes, 350), row.given) << row.what;
    }
}

}  // namespace
