// SPDX-License-Identifier: ISC
// The account calls against the scripted driver: refusals, the exact request
// records, and what comes back at each cb threshold.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_kelmdd.h"
#include "wardlex.h"

namespace {

using fakes::address_of;
using fakes::Answer;
using fakes::Bytes;
using fakes::chars;
using fakes::reply_with;
using fakes::selector;

constexpr APIRET INVALID = ERROR_INVALID_PARAMETER;
// The result the library gives when the driver cannot be opened; its value is 2.
constexpr APIRET NO_DRIVER = ERROR_FILE_NOT_FOUND;

// The account record a query answers with: every text field filled to its
// limit with a letter of its own, so that each copy can be told apart.
Bytes full_account() {
    // The fields lie end to end, each text with one byte more than its limit for a NUL: uid 0, gid
    // 4, name 8, password 89, comment 170, home 2219, command 2480, shell 3001, extra 3522, end
    // 5571. The home directory comes before the command here, while the callers' records have them
    // the other way round.
    Bytes account(5571, 0);
    fakes::put32(account, 0, 501);
    fakes::put32(account, 4, 0xFFFFFFF6);  // gid -10
    fakes::put_chars(account, 8, "operator");
    // The password field. The query record has no pointer for it, so this text in a caller's
    // buffer would mean a copy from the wrong offset.
    fakes::put_chars(account, 89, "must-never-come-back");
    fakes::put_chars(account, 170, chars(2048, 'c'));
    fakes::put_chars(account, 2219, "/home/operator");
    fakes::put_chars(account, 2480, "cmd.exe /k start");
    fakes::put_chars(account, 3001, "sh.exe -l");
    fakes::put_chars(account, 3522, "extra text");
    return account;
}

struct Refusal {
    const char* what;
    std::function<APIRET()> call;
};

TEST(AccountCalls, RefusalsSendNothing) {
    // Static, so that the captureless lambdas in the table can use them.
    static char name[81] = "someone";
    static long uid = 5;
    static long negative = -1;
    static unsigned long length = 10;
    const Refusal table[] = {
        {"add: null record", [] { return DosUserAdd(nullptr); }},
        {"add: cb 7",
         [] {
             // The cb member tells how many bytes of the record count. The smallest that add and
             // change accept is 8, so 7 is the nearest refused value.
             UserAddInfo i{7, "a", nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
             return DosUserAdd(&i);
         }},
        {"add: no name",
         [] {
             UserAddInfo i{36, nullptr, "pw", nullptr, nullptr, nullptr, 0, nullptr, nullptr};
             return DosUserAdd(&i);
         }},
        {"change: null record", [] { return DosUserChange(nullptr); }},
        {"change: cb 7",
         [] {
             UserChangeInfo i{7, 3, "a", nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
             return DosUserChange(&i);
         }},
        {"change: no id, no name",
         [] {
             // The record is complete, but a negative id with no name leaves nothing to say which
             // account is meant.
             UserChangeInfo i{40,      -1,      nullptr, nullptr, nullptr,
                              nullptr, nullptr, 0,       nullptr, nullptr};
             return DosUserChange(&i);
         }},
        {"change: no id, name beyond cb",
         [] {
             // The name pointer occupies bytes 8 to 11 and counts from cb 12. At 11 it is ignored
             // although it is set, which leaves only the id -1.
             UserChangeInfo i{11, -1, "a", nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
             return DosUserChange(&i);
         }},
        {"del: no name, no id", [] { return DosUserDel(nullptr, -1); }},
        {"update: no name, no id", [] { return DosUserUpdate(nullptr, -7); }},
        {"query: null record", [] { return DosUserQuery(nullptr); }},
        {"query: cb 7",
         [] {
             UserQueryInfo q{};
             q.cb = 7;
             q.pszName = name;
             q.cbName = 80;
             return DosUserQuery(&q);
         }},
        {"query: cb 8 with a valid id",
         [] {
             // The address of the id counts from cb 16, so the valid id behind it is not seen at
             // 8.
             UserQueryInfo q{};
             q.cb = 8;
             q.puid = &uid;
             return DosUserQuery(&q);
         }},
        {"query: cb 8 with a name",
         [] {
             // The pointer alone is covered at cb 8, but a name counts only together with its
             // length, from cb 12.
             UserQueryInfo q{};
             q.cb = 8;
             q.pszName = name;
             return DosUserQuery(&q);
         }},
        {"query: negative id, no name",
         [] {
             // A negative id cannot select an account by itself; beside a name it is accepted and
             // sent, as a later test shows.
             UserQueryInfo q{};
             q.cb = 60;
             q.puid = &negative;
             return DosUserQuery(&q);
         }},
        {"query: nothing named",
         [] {
             UserQueryInfo q{};
             q.cb = 60;
             return DosUserQuery(&q);
         }},
        {"register: null record", [] { return DosUserRegister(nullptr); }},
        {"register: cb 11",
         [] {
             // Register needs cb 12 at least, which takes in the name and the group member.
             UserRegisterInfo r{};
             r.cb = 11;
             r.pszName = "a";
             return DosUserRegister(&r);
         }},
        {"register: no name",
         [] {
             UserRegisterInfo r{};
             r.cb = 52;
             return DosUserRegister(&r);
         }},
        {"register: 129 groups",
         [] {
             // A count of 129 is one more than the request has room for. From cb 48 the count is
             // read and the groups are taken as an array.
             static unsigned long g[129];
             UserRegisterInfo r{};
             r.cb = 48;
             r.pszName = "a";
             r.groups.pulGroups = g;
             r.cGroups = 129;
             return DosUserRegister(&r);
         }},
        {"register: groups counted without their array",
         [] {
             // The record starts zeroed, so the array pointer is null while the count claims two
             // entries.
             UserRegisterInfo r{};
             r.cb = 48;
             r.pszName = "a";
             r.cGroups = 2;
             return DosUserRegister(&r);
         }},
        {"list: no length", [] { return DosUserList(name, nullptr); }},
        {"list: length without buffer", [] { return DosUserList(nullptr, &length); }},
        {"by pid: nothing wanted", [] { return DosUserQueryByPid(4, nullptr, 10, nullptr); }},
        {"by pid: empty buffer, no id", [] { return DosUserQueryByPid(4, name, 0, nullptr); }},
        {"current: nothing wanted", [] { return DosUserQueryCurrent(nullptr, 0, nullptr); }},
        {"pids: no length",
         [] {
             static unsigned long pids[4];
             return DosUserQueryPids(pids, nullptr, nullptr);
         }},
        {"sessman: null", [] { return DosUserQuerySessMan(nullptr); }},
        {"version: null", [] { return DosUserQueryVersion(nullptr); }},
    };
    // The driver is installed so that an open would be recorded; otherwise the empty list below
    // would prove nothing. The final length check shows that the refused list call left its 10
    // alone.
    fakes::Installed fake;
    for (const Refusal& row : table) {
        EXPECT_EQ(row.call(), INVALID) << row.what;
    }
    EXPECT_TRUE(fakes::opens().empty());
    EXPECT_EQ(length, 10u);
}

// No fakes::Installed here, so each open fails. The outputs start with recognisable values, and
// the cb values used for query and register cover their outputs, so an unchanged value comes from
// the failure and not from a short record.
TEST(AccountCalls, WithoutTheDriverEveryCallGives2AndWritesNothing) {
    char name[16];
    std::memset(name, 'x', sizeof name);
    name[15] = '\0';
    long uid = 33;
    long gid = 44;
    UserQueryInfo query{};
    query.cb = 60;
    query.pszName = name;
    query.cbName = sizeof name;
    query.puid = &uid;
    query.pgid = &gid;
    EXPECT_EQ(DosUserQuery(&query), NO_DRIVER);
    EXPECT_EQ(DosUserQueryCurrent(name, sizeof name, &uid), NO_DRIVER);
    EXPECT_EQ(DosUserQueryByPid(12, name, sizeof name, &uid), NO_DRIVER);
    EXPECT_EQ(uid, 33);
    EXPECT_EQ(gid, 44);
    EXPECT_EQ(std::string(name, sizeof name), chars(15, 'x') + '\0');

    unsigned long pids[2] = {7, 7};
    unsigned long length = sizeof pids;
    unsigned long value = 9;
    EXPECT_EQ(DosUserQueryPids(pids, &length, &value), NO_DRIVER);
    EXPECT_EQ(length, sizeof pids);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(pids[0], 7u);

    // The exception among the outputs: the library stores -1 in the caller's variable before it
    // calls the driver, so 1234 is lost even when the call fails.
    long sessman = 1234;
    EXPECT_EQ(DosUserQuerySessMan(&sessman), NO_DRIVER);
    EXPECT_EQ(sessman, -1) << "the preset stays when the driver writes nothing";

    long registered = 5;
    UserRegisterInfo reg{};
    reg.cb = 20;
    reg.pszName = "new";
    // -1 stands for no group; 0 would be sent as group 0.
    reg.groups.lGroup = -1;
    reg.puid = &registered;
    EXPECT_EQ(DosUserRegister(&reg), NO_DRIVER);
    EXPECT_EQ(registered, 5);

    // The smallest records that pass the checks: a name alone for add, an id alone for change.
    UserAddInfo add{8, "a", nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
    UserChangeInfo change{8, 3, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
    EXPECT_EQ(DosUserAdd(&add), NO_DRIVER);
    EXPECT_EQ(DosUserChange(&change), NO_DRIVER);
    EXPECT_EQ(DosUserDel("a", 1), NO_DRIVER);
    EXPECT_EQ(DosUserUpdate(nullptr, 1), NO_DRIVER);
    EXPECT_EQ(DosUserUnsetEffectiveUser(), NO_DRIVER);
}

// Password, comment and command are one character over their limits and lose the last one; name,
// home and shell fit exactly. As the fields touch, a text copied one byte too far would land in
// the terminator or the next field and break the byte comparison.
TEST(AccountCalls, AddSendsEveryFieldCutToItsWidth) {
    fakes::Installed fake;
    const std::string name80 = chars(80, 'n');
    const std::string password81 = chars(81, 'p');
    const std::string comment2049 = chars(2049, 'c');
    const std::string command521 = chars(521, 'm');
    const std::string home260 = chars(260, 'h');
    const std::string shell520 = chars(520, 's');
    const std::string extra = "x";
    UserAddInfo info{36,
                     name80.c_str(),
                     password81.c_str(),
                     comment2049.c_str(),
                     command521.c_str(),
                     home260.c_str(),
                     -3,
                     shell520.c_str(),
                     extra.c_str()};
    ASSERT_EQ(DosUserAdd(&info), NO_ERROR);

    // Offset 0, the uid, stays 0 because the add record has no id to send.
    Bytes expected(5571, 0);
    fakes::put32(expected, 4, 0xFFFFFFFD);
    fakes::put_chars(expected, 8, name80);
    fakes::put_chars(expected, 89, chars(80, 'p'));
    fakes::put_chars(expected, 170, chars(2048, 'c'));
    fakes::put_chars(expected, 2219, home260);
    fakes::put_chars(expected, 2480, chars(520, 'm'));
    fakes::put_chars(expected, 3001, shell520);
    fakes::put_chars(expected, 3522, extra);
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.function, 129u);
    EXPECT_TRUE(call.described);
    EXPECT_EQ(call.request.length, 5571u);
    EXPECT_EQ(call.request.needed, 0u);
    EXPECT_EQ(call.request.bytes, expected);
    EXPECT_EQ(call.reply.length, 0u);
    EXPECT_EQ(call.reply.address, 0u);
}

// A field of the caller's record with the cb that makes it count and the
// account-record offset it goes to.
struct FieldRule {
    // The smallest cb at which the whole member lies inside the caller's record.
    unsigned long threshold;
    std::size_t offset;
    const char* text;  // null: the gid, sent as -2
};

// Every cb from the smallest accepted to the full record: each field is sent
// exactly when cb reaches its threshold.
APIRET send(const UserAddInfo& info) { return DosUserAdd(&info); }
// The overloads let the template below serve both record types, with the type of the record
// choosing the call.
APIRET send(const UserChangeInfo& info) { return DosUserChange(&info); }

// Sweeps cb one byte at a time, so that values ending inside a member are tried as well: with cb
// 15 a change record gives its name but not yet its password, which needs 16. The expected record
// starts as zeros and gets the fields whose threshold is reached, so a field sent too early fails
// just like one sent too late.
template <typename Info>
void expect_fields_by_cb(Info info, std::uint32_t code, std::uint32_t uid,
                         const std::vector<FieldRule>& rules, unsigned long full) {
    for (unsigned long cb = 8; cb <= full; ++cb) {
        // A new fake for each round, so that only_call finds the one call of this cb.
        fakes::Installed fake;
        info.cb = cb;
        ASSERT_EQ(send(info), NO_ERROR) << "cb " << cb;
        Bytes expected(5571, 0);
        fakes::put32(expected, 0, uid);
        for (const FieldRule& rule : rules) {
            if (cb < rule.threshold) {
                continue;
            }
            // The gid has no text; both callers set it to -2, which is 0xFFFFFFFE in the record.
            if (rule.text == nullptr) {
                fakes::put32(expected, rule.offset, 0xFFFFFFFE);
            } else {
                fakes::put_chars(expected, rule.offset, rule.text);
            }
        }
        fakes::RecordedCall call = fakes::only_call();
        EXPECT_EQ(call.function, code);
        EXPECT_EQ(call.request.bytes, expected) << "cb " << cb;
    }
}

TEST(AccountCalls, AddTakesTheFieldsThatCbReaches) {
    // The leading 0 is cb, which the sweep overwrites. Add has no id member, so the name counts
    // from 8 and the expected uid is 0.
    UserAddInfo info{0, "name", "pw", "comment", "cmd", "/home", -2, "sh", "extra"};
    expect_fields_by_cb(info, 129, 0,
                        {{8, 8, "name"},
                         {12, 89, "pw"},
                         {16, 170, "comment"},
                         {20, 2480, "cmd"},
                         {24, 2219, "/home"},
                         {28, 4, nullptr},
                         {32, 3001, "sh"},
                         {36, 3522, "extra"}},
                        36);
}

TEST(AccountCalls, ChangeTakesTheFieldsThatCbReaches) {
    // The id sits between cb and the name, so each threshold is 4 higher than for add. From cb 8
    // to 11 the id 9 goes out alone, which is enough to name the account.
    UserChangeInfo info{0, 9, "name", "pw", "comment", "cmd", "/home", -2, "sh", "extra"};
    expect_fields_by_cb(info, 128, 9,
                        {{12, 8, "name"},
                         {16, 89, "pw"},
                         {20, 170, "comment"},
                         {24, 2480, "cmd"},
                         {28, 2219, "/home"},
                         {32, 4, nullptr},
                         {36, 3001, "sh"},
                         {40, 3522, "extra"}},
                        40);
}

// The cb sweep above holds every field to its place; these are the ids it
// does not try: a negative one with a name, a positive one with no text.
TEST(AccountCalls, ChangeSendsTheIdUnchangedWithOrWithoutAName) {
    // In the second row cb is 12, so the name counts while the password and the gid 5 behind it
    // must be missing from the request.
    struct Case {
        UserChangeInfo info;
        std::uint32_t uid;
        const char* name;
    };
    const Case table[] = {
        {{40, 17, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr}, 17, ""},
        {{12, -1, "carol", "pw", nullptr, nullptr, nullptr, 5, nullptr, nullptr},
         0xFFFFFFFF,
         "carol"},
    };
    for (const Case& row : table) {
        fakes::Installed fake;
        ASSERT_EQ(DosUserChange(&row.info), NO_ERROR);
        Bytes expected(5571, 0);
        fakes::put32(expected, 0, row.uid);
        fakes::put_chars(expected, 8, row.name);
        fakes::RecordedCall call = fakes::only_call();
        EXPECT_EQ(call.function, 128u);
        EXPECT_EQ(call.request.bytes, expected) << "cb " << row.info.cb;
    }
}

TEST(AccountCalls, DelAndUpdateSendASelector) {
    struct Case {
        std::function<APIRET()> call;
        std::uint32_t code;
        std::uint32_t id;
        std::string name;
    };
    // Captured by reference in the table, so it has to outlive the calls. Its 81 characters are
    // sent as 80.
    const std::string name81 = chars(81, 'u');
    const Case table[] = {
        {[] { return DosUserDel("erin", -1); }, 130, 0xFFFFFFFF, "erin"},
        {[] { return DosUserDel(nullptr, 12); }, 130, 12, ""},
        {[&name81] { return DosUserUpdate(name81.c_str(), 7); }, 134, 7, chars(80, 'u')},
        {[] { return DosUserUpdate(nullptr, 0); }, 134, 0, ""},
    };
    // Id 0 is valid without a name, as the last row shows, whereas the refusal table has -7 turned
    // down. A missing name is sent as an empty one.
    for (const Case& row : table) {
        fakes::Installed fake;
        ASSERT_EQ(row.call(), NO_ERROR);
        fakes::RecordedCall call = fakes::only_call();
        EXPECT_EQ(call.function, row.code);
        EXPECT_EQ(call.request.length, 85u);
        EXPECT_EQ(call.request.bytes, selector(row.id, row.name));
        EXPECT_EQ(call.reply.length, 0u);
    }
}

// The array sizes equal the field widths of the account record, NUL included, so a full field fits
// with its terminator.
struct QueryBuffers {
    char name[81];
    long uid;
    char comment[2049];
    char command[521];
    char home[261];
    long gid;
    char shell[521];
    char extra[2049];
};

// A query record over buffers all filled with '#', and ids of 1111.
UserQueryInfo query_record(QueryBuffers& b, unsigned long cb) {
    // The fill must come first, since it also overwrites the two ids. The returned record points
    // into b, which therefore has to outlive it.
    std::memset(&b, '#', sizeof b);
    b.uid = 1111;
    b.gid = 1111;
    return UserQueryInfo{cb,
                         b.name,
                         sizeof b.name,
                         &b.uid,
                         b.comment,
                         sizeof b.comment,
                         b.command,
                         sizeof b.command,
                         b.home,
                         sizeof b.home,
                         &b.gid,
                         b.shell,
                         sizeof b.shell,
                         b.extra,
                         sizeof b.extra};
}

// Gives the contents a copy should leave in a buffer of this size: cut if too long, filled with
// NULs if too short. padded("laura", 10) is five letters and five NULs.
std::string padded(const std::string& text, std::size_t size) {
    std::string s = text.substr(0, size);
    s.resize(size, '\0');
    return s;
}

// An id is read through its address, and 0 is sent when there is none or when cb ends before it,
// as at 12. A negative id beside a name goes out unchanged.
TEST(AccountCalls, QuerySendsTheIdAndTheNameItIsGiven) {
    struct Case {
        const char* what;
        unsigned long cb;
        bool with_uid;
        long uid;
        std::uint32_t sent_id;
        const char* sent_name;
    };
    const Case table[] = {
        {"cb 60, id -1 and a name", 60, true, -1, 0xFFFFFFFF, "frank"},
        {"cb 60, no id address", 60, false, 0, 0, "frank"},
        {"cb 16, id 42", 16, true, 42, 42, "frank"},
        {"cb 12: the id is beyond cb", 12, true, 42, 0, "frank"},
    };
    for (const Case& row : table) {
        fakes::Installed fake;
        QueryBuffers b;
        UserQueryInfo q = query_record(b, row.cb);
        // Has to follow query_record, which fills the whole buffer with '#'.
        std::strcpy(b.name, "frank");
        b.uid = row.uid;
        if (!row.with_uid) {
            q.puid = nullptr;
        }
        ASSERT_EQ(DosUserQuery(&q), NO_ERROR) << row.what;
        fakes::RecordedCall call = fakes::only_call();
        EXPECT_EQ(call.function, 161u);
        EXPECT_EQ(call.request.bytes, selector(row.sent_id, row.sent_name)) << row.what;
        EXPECT_EQ(call.reply.length, 5571u);
        EXPECT_EQ(call.reply.bytes, Bytes(5571, 0)) << "the reply record starts zeroed";
    }
}

// Id 0 is enough by itself, and the null name must not be read even though its length still says
// 81.
TEST(AccountCalls, QueryByIdAloneSendsAnEmptyName) {
    fakes::Installed fake;
    QueryBuffers b;
    UserQueryInfo q = query_record(b, 60);
    q.pszName = nullptr;
    b.uid = 0;
    ASSERT_EQ(DosUserQuery(&q), NO_ERROR);
    EXPECT_EQ(fakes::only_call().request.bytes, selector(0, ""));
}

// Two pages, the second one inaccessible: a text placed at the end of the
// first has nothing readable behind it.
struct GuardedPage {
    GuardedPage() {
        // Asked for at run time because mprotect works on whole pages, so the guard has to start
        // on a page boundary.
        size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* pages =
            ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(pages, MAP_FAILED);
        base = static_cast<char*>(pages);
        EXPECT_EQ(::mprotect(base + size, size, PROT_NONE), 0);
    }
    // Unmaps both pages, the guarded one included. Copying is deleted below because a second owner
    // would unmap them again.
    ~GuardedPage() { ::munmap(base, 2 * size); }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    // Copies text without its NUL so that it ends right before the guard.
    char* place(const std::string& text) {
        // With 4096-byte pages, eight characters go to offsets 4088 to 4095 and a read at 4096
        // faults. The text may not be longer than one page.
        char* at = base + size - text.size();
        std::memcpy(at, text.data(), text.size());
        return at;
    }
    std::size_t size = 0;
    char* base = nullptr;
};

// The name need not end in a NUL, so the library has to stop at cbName. One byte too many faults
// on the guard page in the rows where cbName equals the buffer's size. With cbName 0 the pointer
// still counts as a name, and an empty one is sent.
TEST(AccountCalls, QueryReadsTheNameOnlyWithinItsBuffer) {
    struct Case {
        const char* what;
        std::string buffer;  // all of it, without a NUL
        unsigned long cb_name;
        std::string sent;
    };
    const Case table[] = {
        {"an unterminated 8-byte buffer", "abcdefgh", 8, "abcdefgh"},
        {"cbName shorter than the text", "abcdefgh", 5, "abcde"},
        {"cbName 0", "abcdefgh", 0, ""},
        {"a buffer wider than the field", chars(85, 'w'), 85, chars(80, 'w')},
    };
    GuardedPage page;
    for (const Case& row : table) {
        fakes::Installed fake;
        UserQueryInfo q{};
        // At 12 the name and its length are covered but the id is not, so the id goes out as 0.
        q.cb = 12;
        q.pszName = page.place(row.buffer);
        q.cbName = row.cb_name;
        ASSERT_EQ(DosUserQuery(&q), NO_ERROR) << row.what;
        EXPECT_EQ(fakes::only_call().request.bytes, selector(0, row.sent)) << row.what;
    }
}

// A text is written only when cb covers both its pointer and its length. At cb 20 to 23 the
// comment pointer is inside the record but its length is not, so the buffer keeps its '#'. The ids
// have no length and need only their address. The name is sent from cb 12 but written back from
// 16, together with the id.
TEST(AccountCalls, QueryWritesBackWhatCbCovers) {
    const Bytes account = full_account();
    // What strcpy leaves in the '#'-filled buffer: "grace" at 0 to 4, its NUL at 5, and '#' in the
    // other 75 bytes, from 6 to 80.
    const std::string untouched_name = padded("grace", 81).replace(6, 75, 75, '#');
    const std::string hashes(2049, '#');
    for (unsigned long cb = 12; cb <= 60; ++cb) {
        fakes::Installed fake;
        fakes::script({reply_with(account)});
        QueryBuffers b;
        UserQueryInfo q = query_record(b, cb);
        std::strcpy(b.name, "grace");
        b.uid = 1111;
        ASSERT_EQ(DosUserQuery(&q), NO_ERROR) << "cb " << cb;
        EXPECT_EQ(b.uid, cb >= 16 ? 501 : 1111) << "cb " << cb;
        EXPECT_EQ(std::string(b.name, 81), cb >= 16 ? padded("operator", 81) : untouched_name)
            << "cb " << cb;
        EXPECT_EQ(std::string(b.comment, 2049), cb >= 24 ? padded(chars(2048, 'c'), 2049) : hashes)
            << "cb " << cb;
        EXPECT_EQ(std::string(b.command, 521),
                  cb >= 32 ? padded("cmd.exe /k start", 521) : hashes.substr(0, 521))
            << "cb " << cb;
        EXPECT_EQ(std::string(b.home, 261),
                  cb >= 40 ? padded("/home/operator", 261) : hashes.substr(0, 261))
            << "cb " << cb;
        // The driver's 0xFFFFFFF6 must arrive as the signed value -10.
        EXPECT_EQ(b.gid, cb >= 44 ? -10 : 1111) << "cb " << cb;
        EXPECT_EQ(std::string(b.shell, 521),
                  cb >= 52 ? padded("sh.exe -l", 521) : hashes.substr(0, 521))
            << "cb " << cb;
        EXPECT_EQ(std::string(b.extra, 2049), cb >= 60 ? padded("extra text", 2049) : hashes)
            << "cb " << cb;
    }
}

// The copy fills exactly cbName bytes. In the first row five bytes take "opera" and leave no room
// for a NUL; in the second "ab" is followed by three NULs and the sixth byte stays '#'. In the
// last the 80 characters of the field are followed by 20 NULs, with nothing taken from the
// password field behind it.
TEST(AccountCalls, QueryCopiesTheNameAsTheBufferLengthAllows) {
    Bytes short_name(5571, 0);
    fakes::put_chars(short_name, 8, "ab");
    // A driver that fills a field without its NUL: the copy ends with the
    // field, not in the next one.
    const Bytes unterminated(5571, 'z');
    struct Case {
        const char* what;
        Bytes account;
        std::string before;  // the whole buffer, which also names the account
        unsigned long cb_name;
        std::string after;
    };
    const Case table[] = {
        {"a short buffer is filled without a terminator", full_account(),
         std::string("oper\0###", 8), 5, std::string("opera###", 8)},
        {"a shorter text is padded with NULs", short_name, std::string("q\0####", 6), 5,
         std::string("ab\0\0\0#", 6)},
        {"never more than a field holds", unterminated, std::string("x\0", 2) + chars(98, '#'), 100,
         padded(chars(80, 'z'), 100)},
    };
    for (const Case& row : table) {
        fakes::Installed fake;
        fakes::script({reply_with(row.account)});
        // A writable copy of exactly the row's size; the buffer serves as input first and as
        // output afterwards.
        std::vector<char> name(row.before.begin(), row.before.end());
        UserQueryInfo q{};
        // The smallest cb at which the name is written back. The id address is covered too but
        // null, and is skipped.
        q.cb = 16;
        q.pszName = name.data();
        q.cbName = row.cb_name;
        ASSERT_EQ(DosUserQuery(&q), NO_ERROR) << row.what;
        EXPECT_EQ(std::string(name.data(), name.size()), row.after) << row.what;
    }
}

// The scripted answer carries a full account beside the failure, so the library has to look at the
// result before it copies. The gid shows it: the reply holds -10 and the caller keeps 1111.
TEST(AccountCalls, AFailedQueryWritesNothing) {
    fakes::Installed fake;
    Answer answer = reply_with(full_account());
    answer.result = 0xFF01;
    fakes::script({answer});
    QueryBuffers b;
    UserQueryInfo q = query_record(b, 60);
    b.uid = 501;
    EXPECT_EQ(DosUserQuery(&q), static_cast<APIRET>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(b.uid, 501);
    EXPECT_EQ(b.gid, 1111);
    EXPECT_EQ(std::string(b.name, 81), chars(81, '#'));
    EXPECT_EQ(std::string(b.home, 261), chars(261, '#'));
}

// The group has to be set to -1 because the zeroed record would ask for group 0.
UserRegisterInfo register_record(unsigned long cb, const char* name) {
    UserRegisterInfo r{};
    r.cb = cb;
    r.pszName = name;
    r.groups.lGroup = -1;
    return r;
}

// Builds the expected request: 128 two-byte group slots fill bytes 0 to 255, then come the count
// at 256, the value at 260, the name at 264 and the password at 345, ending at 426. At most 128
// groups may be passed, or they would run into the count.
Bytes register_request(const std::vector<std::uint16_t>& groups, std::uint32_t value,
                       const std::string& name, const std::string& password) {
    Bytes request(426, 0);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        fakes::put16(request, 2 * i, groups[i]);
    }
    fakes::put32(request, 256, static_cast<std::uint32_t>(groups.size()));
    fakes::put32(request, 260, value);
    fakes::put_chars(request, 264, name);
    fakes::put_chars(request, 345, password);
    return request;
}

// Below cb 48 the group member is one number. -1 sends no group; any other value in the table is
// sent as its low 16 bits, so 70000 becomes 70000 - 65536 = 4464 and -2 becomes 0xFFFE. The
// password counts from cb 16.
TEST(AccountCalls, RegisterSendsTheSingleGroupForm) {
    struct Case {
        unsigned long cb;
        long group;
        std::vector<std::uint16_t> sent;
    };
    const Case table[] = {
        {20, -1, {}}, {20, 70000, {4464}}, {12, 0, {0}},
        {15, 3, {3}}, {16, 3, {3}},        {47, -2, {0xFFFE}},
    };
    for (const Case& row : table) {
        fakes::Installed fake;
        UserRegisterInfo r = register_record(row.cb, "henry");
        r.groups.lGroup = row.group;
        r.pszPassword = "secret";
        ASSERT_EQ(DosUserRegister(&r), NO_ERROR);
        fakes::RecordedCall call = fakes::only_call();
        EXPECT_EQ(call.function, 131u);
        EXPECT_EQ(call.request.bytes,
                  register_request(row.sent, 0, "henry", row.cb >= 16 ? "secret" : ""))
            << "cb " << row.cb << " group " << row.group;
        // The reply is a uid, a home directory, a command and a shell: 4 + 261 + 521 + 521 = 1307
        // bytes, zeroed before the call.
        EXPECT_EQ(call.reply.length, 1307u);
        EXPECT_EQ(call.reply.bytes, Bytes(1307, 0));
    }
}

TEST(AccountCalls, RegisterSendsUpTo128GroupsOfTheArrayForm) {
    unsigned long groups[129];
    std::vector<std::uint16_t> sent;
    for (unsigned long i = 0; i < 129; ++i) {
        // The high half differs for each entry and must be dropped: entry 2 is 0x20000 + 1002 and
        // is sent as 1002.
        groups[i] = 0x10000 * i + 1000 + i;
        sent.push_back(static_cast<std::uint16_t>(1000 + i));
    }
    // Leaves the 128 groups that are expected; the array keeps its 129th entry for the refused
    // call.
    sent.pop_back();
    fakes::Installed fake;
    const std::string name(81, 'i');
    UserRegisterInfo r = register_record(52, name.c_str());
    r.pszPassword = "pw";
    r.groups.pulGroups = groups;
    r.cGroups = 128;
    r.ulValue = 0xDEADBEEF;
    ASSERT_EQ(DosUserRegister(&r), NO_ERROR);
    EXPECT_EQ(fakes::only_call().request.bytes,
              register_request(sent, 0xDEADBEEF, chars(80, 'i'), "pw"));

    r.cGroups = 129;
    EXPECT_EQ(DosUserRegister(&r), INVALID);
    // Still one call, so the refused record did not reach the driver.
    EXPECT_EQ(fakes::calls().size(), 1u);
}

// A null array is accepted when the count is 0; the refusal table has the same null pointer with a
// count of 2. The value occupies bytes 48 to 51, so 51 is the largest cb that leaves it out.
TEST(AccountCalls, RegisterWithNoGroupsDoesNotReadTheArray) {
    fakes::Installed fake;
    UserRegisterInfo r = register_record(51, "ivy");
    r.groups.pulGroups = nullptr;
    r.cGroups = 0;
    r.ulValue = 5;
    ASSERT_EQ(DosUserRegister(&r), NO_ERROR);
    EXPECT_EQ(fakes::only_call().request.bytes, register_request({}, 0, "ivy", ""))
        << "the value needs cb 52";
    r.cb = 52;
    ASSERT_EQ(DosUserRegister(&r), NO_ERROR);
    // Both calls went to the same fake, so the second is taken from the end of the list.
    EXPECT_EQ(fakes::calls().back().request.bytes, register_request({}, 5, "ivy", ""));
}

TEST(AccountCalls, RegisterWritesBackWhatCbCovers) {
    Bytes reply(1307, 0);
    fakes::put32(reply, 0, 777);
    fakes::put_chars(reply, 4, "/home/jack");
    fakes::put_chars(reply, 265, "jack.cmd");
    fakes::put_chars(reply, 786, chars(520, 's'));
    // Ends at 47, the last cb at which the group member is read as a single number;
    // register_record has set that number to -1.
    for (unsigned long cb = 12; cb <= 47; ++cb) {
        fakes::Installed fake;
        fakes::script({reply_with(reply)});
        long uid = -5;
        char command[16], home[16], shell[600];
        std::memset(command, '#', sizeof command);
        std::memset(home, '#', sizeof home);
        std::memset(shell, '#', sizeof shell);
        UserRegisterInfo r = register_record(cb, "jack");
        r.puid = &uid;
        r.pszCommand = command;
        r.cbCommand = sizeof command;
        r.pszHomeDir = home;
        // Less than the 16 bytes there are: "/home" fills the five bytes without a NUL and the 11
        // behind must stay '#'.
        r.cbHomeDir = 5;
        r.pszShell = shell;
        // Wider than the 521-byte field, so the 520 characters must be followed by 80 NULs and not
        // by bytes from beyond the reply.
        r.cbShell = sizeof shell;
        ASSERT_EQ(DosUserRegister(&r), NO_ERROR);
        EXPECT_EQ(uid, cb >= 20 ? 777 : -5) << "cb " << cb;
        EXPECT_EQ(std::string(command, 16), cb >= 28 ? padded("jack.cmd", 16) : chars(16, '#'))
            << "cb " << cb;
        EXPECT_EQ(std::string(home, 16),
                  cb >= 36 ? std::string("/home") + chars(11, '#') : chars(16, '#'))
            << "cb " << cb;
        EXPECT_EQ(std::string(shell, 600),
                  cb >= 44 ? padded(chars(520, 's'), 600) : chars(600, '#'))
            << "cb " << cb;
    }
}

TEST(AccountCalls, AFailedRegisterWritesNothing) {
    fakes::Installed fake;
    Bytes reply(1307, 0);
    fakes::put32(reply, 0, 777);
    Answer answer = reply_with(reply);
    answer.result = 0xFF00;
    fakes::script({answer});
    long uid = -5;
    // At cb 20 the id address counts, so the unchanged -5 is due to the failed result and not to a
    // short record.
    UserRegisterInfo r = register_record(20, "kim");
    r.puid = &uid;
    EXPECT_EQ(DosUserRegister(&r), static_cast<APIRET>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(uid, -5);
}

// The list has no request part: its length and address are 0. The driver writes straight into the
// caller's buffer, and on success the length receives the size of the list, 4.
TEST(AccountCalls, ListHandsTheCallersBufferToTheDriver) {
    fakes::Installed fake;
    Answer answer = reply_with(Bytes{'l', 'i', 's', 't'});
    answer.length = 4;
    answer.needed = 4;
    fakes::script({answer});
    unsigned char buffer[32] = {};
    unsigned long length = sizeof buffer;
    ASSERT_EQ(DosUserList(buffer, &length), NO_ERROR);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), std::string("list\0", 5));
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.reply.address, address_of(buffer));
    EXPECT_EQ(call.reply.length, 32u);
    EXPECT_EQ(call.request.length, 0u);
    EXPECT_EQ(call.request.address, 0u);
}

// The reply has the selector's layout, an id and a name in 85 bytes. Either output may be left
// out: a name length of 0 leaves the buffer alone, and a null id address is skipped. With a length
// of 3 the name is cut to "lau" without a NUL.
TEST(AccountCalls, QueryByPidSendsTheIdAndCopiesTheAnswer) {
    const Bytes reply = selector(1001, "laura");
    struct Case {
        const char* what;
        unsigned long cb_name;
        bool want_uid;
        std::string name_after;
        long uid_after;
    };
    const Case table[] = {
        {"name and id", 10, true, padded("laura", 10), 1001},
        {"name only", 10, false, padded("laura", 10), -9},
        {"empty name buffer, id", 0, true, chars(10, '#'), 1001},
        {"short name buffer", 3, true, "lau" + chars(7, '#'), 1001},
    };
    for (const Case& row : table) {
        fakes::Installed fake;
        fakes::script({reply_with(reply)});
        char name[10];
        std::memset(name, '#', sizeof name);
        long uid = -9;
        ASSERT_EQ(DosUserQueryByPid(4242, name, row.cb_name, row.want_uid ? &uid : nullptr),
                  NO_ERROR)
            << row.what;
        EXPECT_EQ(std::string(name, 10), row.name_after) << row.what;
        EXPECT_EQ(uid, row.uid_after) << row.what;
        fakes::RecordedCall call = fakes::only_call();
        EXPECT_EQ(call.function, 7u);
        EXPECT_FALSE(call.described);
        // Process 4242 is 0x1092, sent low byte first.
        EXPECT_EQ(call.params, (Bytes{0x92, 0x10, 0, 0}));
        EXPECT_EQ(call.data_max, 85u);
        EXPECT_EQ(call.data, Bytes(85, 0));
    }
}

// The query for the current process is the by-pid query with -1 as the process number. The reply's
// 0xFFFFFFFE must come back as the signed id -2.
TEST(AccountCalls, QueryCurrentAsksForProcessMinusOne) {
    fakes::Installed fake;
    const Bytes reply = selector(0xFFFFFFFE, "");
    fakes::script({reply_with(reply)});
    long uid = 0;
    ASSERT_EQ(DosUserQueryCurrent(nullptr, 0, &uid), NO_ERROR);
    EXPECT_EQ(uid, -2);
    // Has to be checked before the second query below, while the fake has recorded a single call.
    EXPECT_EQ(fakes::only_call().params, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    Answer failure = reply_with(reply);
    failure.result = 0xFF01;
    fakes::script({failure});
    uid = 5;
    EXPECT_EQ(DosUserQueryCurrent(nullptr, 0, &uid), static_cast<APIRET>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(uid, 5);
}

// Both the parameters and the data are 12 zero bytes. They are still passed as real areas, unlike
// the null parameters of the pid query.
TEST(AccountCalls, UnsetEffectiveUserSendsEmptyDescriptors) {
    fakes::Installed fake;
    ASSERT_EQ(DosUserUnsetEffectiveUser(), NO_ERROR);
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.function, 12u);
    EXPECT_EQ(call.params, Bytes(12, 0));
    EXPECT_EQ(call.data, Bytes(12, 0));
}

// Builds the driver's reply: a 4-byte value, then one bit for each of the 65536 process numbers, 4
// + 8192 = 8196 bytes. Pid 300 is bit 4 of byte 4 + 37 = 41, and 65535 is the top bit of the last
// byte. A larger pid would fall outside the reply.
Bytes pid_bitmap(std::uint32_t value, const std::vector<unsigned>& pids) {
    Bytes reply(8196, 0);
    fakes::put32(reply, 0, value);
    for (unsigned pid : pids) {
        reply[4 + pid / 8] |= static_cast<unsigned char>(1u << (pid % 8));
    }
    return reply;
}

TEST(AccountCalls, QueryPidsExpandsTheBitmapInAscendingOrder) {
    // Listed out of order on purpose of the check: the result must follow the bitmap, lowest
    // number first. 8 and 9 share a byte, and 0 and 65535 are the two ends.
    const Bytes five = pid_bitmap(0xABCD, {65535, 9, 0, 8, 300});
    struct Case {
        const char* what;
        bool with_array;
        unsigned long length;
        APIRET result;
        std::vector<unsigned long> written;
    };
    // The length is in bytes and a pid takes 4, so 12 has room for three, 7 for one and 3 for
    // none. What fits is written even when the call reports an overflow, and the length comes back
    // as the full need, 5 * 4 = 20. A null array only asks for that size and is no error.
    const Case table[] = {
        {"size query", false, 0, NO_ERROR, {}},
        {"all fit", true, 40, NO_ERROR, {0, 8, 9, 300, 65535}},
        {"exact fit", true, 20, NO_ERROR, {0, 8, 9, 300, 65535}},
        {"room for 3 of 5", true, 12, ERROR_BUFFER_OVERFLOW, {0, 8, 9}},
        {"length 7: room for one", true, 7, ERROR_BUFFER_OVERFLOW, {0}},
        {"length 3: room for none", true, 3, ERROR_BUFFER_OVERFLOW, {}},
    };
    for (const Case& row : table) {
        fakes::Installed fake;
        fakes::script({reply_with(five)});
        unsigned long pids[10];
        // The pattern marks the elements the call must leave alone; the expected list is filled up
        // with it to ten.
        for (unsigned long& p : pids) {
            p = 0x5A5A5A5A;
        }
        unsigned long length = row.length;
        unsigned long value = 0;
        EXPECT_EQ(DosUserQueryPids(row.with_array ? pids : nullptr, &length, &value), row.result)
            << row.what;
        EXPECT_EQ(length, 20u) << row.what;
        EXPECT_EQ(value, 0xABCDu) << row.what;
        std::vector<unsigned long> expected = row.written;
        expected.resize(10, 0x5A5A5A5A);
        EXPECT_EQ(std::vector<unsigned long>(pids, pids + 10), expected) << row.what;
        fakes::RecordedCall call = fakes::only_call();
        EXPECT_EQ(call.function, 9u);
        EXPECT_EQ(call.params_address, nullptr);
        EXPECT_EQ(call.params_max, 0u);
        EXPECT_EQ(call.data_max, 8196u);
        EXPECT_EQ(call.data, Bytes(8196, 0));
    }
}

TEST(AccountCalls, QueryPidsCountsAFullBitmap) {
    fakes::Installed fake;
    // The leading value is 0xFF bytes as well but must not be counted as pids. Passing null for
    // the value is allowed.
    Bytes reply(8196, 0xFF);
    fakes::script({reply_with(reply)});
    unsigned long length = 0;
    ASSERT_EQ(DosUserQueryPids(nullptr, &length, nullptr), NO_ERROR);
    EXPECT_EQ(length, 4u * 65536);
}

// The scripted reply holds a valid bitmap with pids 1 and 2, so the array, the length and the
// value stay as they were only if the result is checked first. Driver code 0xFF0C comes back as
// ERROR_GEN_FAILURE.
TEST(AccountCalls, AFailedPidsQueryWritesNothing) {
    fakes::Installed fake;
    Answer answer = reply_with(pid_bitmap(1, {1, 2}));
    answer.result = 0xFF0C;
    fakes::script({answer});
    unsigned long pids[2] = {9, 9};
    unsigned long length = sizeof pids;
    unsigned long value = 3;
    EXPECT_EQ(DosUserQueryPids(pids, &length, &value), static_cast<APIRET>(ERROR_GEN_FAILURE));
    EXPECT_EQ(length, sizeof pids);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(pids[0], 9u);
}

// There is no buffer in between: the driver receives the address of the caller's variable and its
// four bytes 2A 00 00 00 are read there as 42.
TEST(AccountCalls, SessManHandsTheCallersVariableToTheDriver) {
    fakes::Installed fake;
    fakes::script({reply_with(Bytes{0x2A, 0, 0, 0})});
    long sessman = 0;
    ASSERT_EQ(DosUserQuerySessMan(&sessman), NO_ERROR);
    EXPECT_EQ(sessman, 42);
    fakes::RecordedCall call = fakes::only_call();
    EXPECT_EQ(call.function, 11u);
    EXPECT_EQ(call.data_address, &sessman);
    EXPECT_EQ(call.data_max, 4u);
    EXPECT_EQ(call.data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF})) << "preset to -1 before the call";
}

// The five characters of "0.4.1" are written without a NUL, so a caller has to add its own
// terminator. The driver is not opened, and the second half shows the same result with the fake
// removed.
TEST(AccountCalls, VersionWritesFiveBytesWithoutTheDriver) {
    fakes::Installed fake;
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(DosUserQueryVersion(buffer), NO_ERROR);
    EXPECT_EQ(std::string(buffer, 8), "0.4.1###");
    EXPECT_TRUE(fakes::opens().empty());
    fakes::remove();
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(DosUserQueryVersion(buffer), NO_ERROR);
    EXPECT_EQ(std::string(buffer, 8), "0.4.1###");
}

}  // namespace
