// SPDX-License-Identifier: ISC
// The host-backed "KELMDD$", reached through WARDLEX as any program reaches
// it: its answers are those of the host's own user database.
#include "os2emu/host_kelmdd.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelmdd/records.h"
#include "os2emu/devices.h"
#include "os2emu/os2emu.h"
#include "program.h"
#include "test_environment.h"
#include "user_db.h"
#include "wardlex.h"

namespace {

// The accounts of this program's own user database, in the order of its
// passwd file. The driver reads them through the host's lookups, so that its
// answers depend neither on the machine's accounts nor on another process
// adding or removing users meanwhile.
struct Account {
    std::string name;
    uid_t uid;
    gid_t gid;
    std::string gecos;
    std::string home;
    std::string shell;
};

std::vector<Account> own_accounts() {
    std::vector<Account> accounts = {
        {"root", 0, 0, "root", "/root", "/bin/sh"},
        {"daemon", 1, 1, "daemon", "/usr/sbin", "/usr/sbin/nologin"},
    };
    if (::getuid() != 0) {
        accounts.push_back(
            {"tester", ::getuid(), ::getgid(), "Test User,,,", "/home/tester", "/bin/bash"});
    }
    return accounts;
}

// nss_wrapper comes in only as a library preloaded when a process starts, so
// the program starts itself again with it, once the test environment (whose
// constructor runs first, at priority 101) has given it a private directory.
__attribute__((constructor(102))) void use_own_user_database(int, char** argv, char**) {
    const char* dir = std::getenv(TEST_ENVIRONMENT_VARIABLE);
    if (dir == nullptr || std::getenv("NSS_WRAPPER_PASSWD") != nullptr) {
        return;
    }
    std::string passwd;
    std::string group;
    for (const Account& a : own_accounts()) {
        passwd += a.name + ":x:" + std::to_string(a.uid) + ":" + std::to_string(a.gid) + ":" +
                  a.gecos + ":" + a.home + ":" + a.shell + "\n";
        group += a.name + ":x:" + std::to_string(a.gid) + ":\n";
    }
    for (const auto& entry : harness::user_db_environment(dir, passwd, group)) {
        setenv(entry.first.c_str(), entry.second.c_str(), 1);
    }
    if (std::getenv("NSS_WRAPPER_PASSWD") != nullptr) {
        execv("/proc/self/exe", argv);
    }
    std::perror("host_kelmdd_test: no user database of its own");
    std::_Exit(70);
}

constexpr APIRET UNKNOWN = ERROR_PATH_NOT_FOUND;
constexpr APIRET WRITE_PROTECTED = ERROR_ACCESS_DENIED;

struct HostAccount {
    struct passwd pw;
    char strings[16384];
};

bool host_account(uid_t uid, HostAccount* account) {
    struct passwd* found = nullptr;
    return getpwuid_r(uid, &account->pw, account->strings, sizeof account->strings, &found) == 0 &&
           found != nullptr;
}

class HostDriver : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(os2emu::install_host_kelmdd()); }
    void TearDown() override { os2emu::remove_device("KELMDD$"); }
};

TEST_F(HostDriver, TheCurrentUserIsTheProcessesRealUser) {
    char name[81];
    std::memset(name, '#', sizeof name);
    LONG uid = -5;
    ASSERT_EQ(DosUserQueryCurrent(name, 80, &uid), NO_ERROR);
    EXPECT_EQ(uid, static_cast<LONG>(::getuid()));
    HostAccount account;
    ASSERT_TRUE(host_account(::getuid(), &account));
    EXPECT_STREQ(name, account.pw.pw_name);

    uid = -5;
    ASSERT_EQ(DosUserQueryByPid(static_cast<ULONG>(::getpid()), nullptr, 0, &uid), NO_ERROR);
    EXPECT_EQ(uid, static_cast<LONG>(::getuid())) << "this process by its id";
}

// The account fields as DosUserQuery hands them back.
struct Queried {
    char name[81];
    LONG uid;
    char comment[2049];
    char command[521];
    char home[261];
    LONG gid;
    char shell[521];
    UserQueryInfo info;
};

void prepare(Queried& q) {
    std::memset(&q, '#', sizeof q);
    q.info = UserQueryInfo{60,     q.name, 80,     &q.uid,  q.comment, 2048,    q.command, 520,
                           q.home, 260,    &q.gid, q.shell, 520,       nullptr, 0};
}

TEST_F(HostDriver, AnAccountComesBackAsTheHostKnowsIt) {
    HostAccount root;
    ASSERT_TRUE(host_account(0, &root));
    std::vector<uid_t> ids = {0};
    if (::getuid() != 0) {
        ids.push_back(::getuid());
    }
    for (uid_t id : ids) {
        HostAccount host;
        ASSERT_TRUE(host_account(id, &host));
        for (bool by_name : {false, true}) {
            Queried q;
            prepare(q);
            if (by_name) {
                std::strcpy(q.name, host.pw.pw_name);
                q.uid = -1;
            } else {
                q.name[0] = '\0';
                q.uid = static_cast<LONG>(id);
            }
            ASSERT_EQ(DosUserQuery(&q.info), NO_ERROR) << id << (by_name ? " by name" : " by id");
            EXPECT_EQ(q.uid, static_cast<LONG>(host.pw.pw_uid));
            EXPECT_EQ(q.gid, static_cast<LONG>(host.pw.pw_gid));
            EXPECT_STREQ(q.name, host.pw.pw_name);
            EXPECT_STREQ(q.comment, host.pw.pw_gecos);
            EXPECT_STREQ(q.home, host.pw.pw_dir);
            EXPECT_STREQ(q.shell, host.pw.pw_shell);
            EXPECT_STREQ(q.command, "") << "the host has no account command";
        }
    }
}

TEST_F(HostDriver, UnknownAccountsAndProcessesAreNotFound) {
    uid_t unused = 0x7FFFFF00;
    HostAccount account;
    while (host_account(unused, &account)) {
        ++unused;
    }
    Queried q;
    prepare(q);
    q.uid = static_cast<LONG>(unused);
    q.name[0] = '\0';
    EXPECT_EQ(DosUserQuery(&q.info), UNKNOWN);
    EXPECT_EQ(q.uid, static_cast<LONG>(unused)) << "nothing written back";

    prepare(q);
    std::strcpy(q.name, "no-such-account-here");
    q.uid = -1;
    EXPECT_EQ(DosUserQuery(&q.info), UNKNOWN);

    LONG uid = 5;
    EXPECT_EQ(DosUserQueryByPid(0x7FFFFFFF, nullptr, 0, &uid), UNKNOWN);
    EXPECT_EQ(uid, 5);
}

TEST_F(HostDriver, EveryRequestThatWouldChangeSomethingIsWriteProtected) {
    UserAddInfo add{sizeof add, "new", "pw", nullptr, nullptr, nullptr, 0, nullptr, nullptr};
    UserChangeInfo change{sizeof change, 0,       "root", "pw",    nullptr,
                          nullptr,       nullptr, 0,      nullptr, nullptr};
    UserRegisterInfo reg{};
    reg.cb = 20;
    reg.pszName = "root";
    reg.groups.lGroup = -1;
    ULONG action = 0;
    const std::pair<const char*, std::function<APIRET()>> table[] = {
        {"add", [&] { return DosUserAdd(&add); }},
        {"change", [&] { return DosUserChange(&change); }},
        {"del", [] { return DosUserDel("root", 0); }},
        {"update", [] { return DosUserUpdate("root", 0); }},
        {"register", [&] { return DosUserRegister(&reg); }},
        {"unset effective user", [] { return DosUserUnsetEffectiveUser(); }},
        {"acl add", [] { return DosUserAclAdd(1, "l", nullptr, 0); }},
        {"acl set", [] { return DosUserAclSet(1, "l", nullptr, 0); }},
        {"acl update", [] { return DosUserAclUpdate(1, "l"); }},
        {"check action", [] { return DosUserCheckAction(1, 2, 3, "/"); }},
        {"check kill", [] { return DosUserCheckKill(1, 2, 3); }},
        {"kill", [] { return DosUserKillProcess(static_cast<ULONG>(::getpid())); }},
        {"get action", [&] { return DosUserGetAction(1, "l", &action, "/"); }},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.second(), WRITE_PROTECTED) << row.first;
    }
    EXPECT_EQ(action, 0u);
}

TEST_F(HostDriver, TheHostKeepsNoAccessLists) {
    ULONG length = 0;
    EXPECT_EQ(DosUserAclQuery(1, "l", nullptr, &length), UNKNOWN);
    EXPECT_EQ(DosUserAclList(1, nullptr, &length), UNKNOWN);
}

TEST_F(HostDriver, TheProcessIdsIncludeThisProcess) {
    ULONG length = 0;
    ULONG value = 0;
    ASSERT_EQ(DosUserQueryPids(nullptr, &length, &value), NO_ERROR);
    ASSERT_GE(length, 4u);
    EXPECT_EQ(value, length / 4) << "the leading word counts the ids";
    std::vector<ULONG> pids(length / 4 + 64);
    length = static_cast<ULONG>(pids.size() * 4);
    ASSERT_EQ(DosUserQueryPids(pids.data(), &length, &value), NO_ERROR);
    pids.resize(length / 4);
    if (::getpid() < 65536) {
        EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<ULONG>(::getpid())), pids.end());
    }
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
}

TEST_F(HostDriver, TheProcessIdsAreTheListsBelow65536AndStayInTheReply) {
    // A list of the test's own stands for the host's, with ids at and
    // beyond the bitmap's end, and the reply buffer is longer than the
    // reply: the bytes past the reply must stay as they were.
    const std::string dir = harness::make_temp_dir();
    for (const char* name : {"1", "7", "4096", "65535", "65536", "65537", "99999", "12x", "self"}) {
        ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0) << name;
    }
    const char* host_dir = os2emu::host_process_dir;
    os2emu::host_process_dir = dir.c_str();
    std::vector<unsigned char> reply(kelmdd::PIDS_REPLY_SIZE + 16, 0xA5);
    HFILE device = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("KELMDD$", &device, &action, 0, 0, 0, 0, nullptr), NO_ERROR);
    ULONG param_length = 0;
    ULONG data_length = static_cast<ULONG>(reply.size());
    const APIRET rc = DosDevIOCtl(device, kelmdd::DRIVER_CATEGORY, kelmdd::REQ_QUERY_PIDS, nullptr,
                                  0, &param_length, reply.data(), data_length, &data_length);
    DosClose(device);
    os2emu::host_process_dir = host_dir;
    harness::remove_tree(dir);
    ASSERT_EQ(rc, NO_ERROR);

    std::vector<unsigned char> expected(reply.size(), 0xA5);
    std::fill(expected.begin(), expected.begin() + kelmdd::PIDS_REPLY_SIZE, 0);
    kelmdd::put_le32(expected.data(), kelmdd::PIDS_VALUE, 4);
    for (unsigned pid : {1u, 7u, 4096u, 65535u}) {
        expected[kelmdd::PIDS_BITMAP + pid / 8] |= static_cast<unsigned char>(1u << (pid % 8));
    }
    EXPECT_EQ(reply, expected);
}

TEST_F(HostDriver, TheSessionManagerIsTheSessionLeader) {
    LONG leader = 0;
    ASSERT_EQ(DosUserQuerySessMan(&leader), NO_ERROR);
    EXPECT_EQ(leader, static_cast<LONG>(::getsid(0)));
}

TEST_F(HostDriver, TheListNamesEveryAccount) {
    ULONG length = 0;
    ASSERT_EQ(DosUserList(nullptr, &length), NO_ERROR);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(length % 85, 0u);
    std::vector<unsigned char> list(length);
    ULONG room = length;
    ASSERT_EQ(DosUserList(list.data(), &room), NO_ERROR);
    EXPECT_EQ(room, length);
    std::vector<std::pair<std::uint32_t, std::string>> listed;
    for (std::size_t at = 0; at + 85 <= room; at += 85) {
        std::uint32_t id = list[at] | list[at + 1] << 8 | list[at + 2] << 16 |
                           static_cast<std::uint32_t>(list[at + 3]) << 24;
        EXPECT_EQ(list[at + 84], 0) << "every name ends in a NUL";
        listed.emplace_back(id, reinterpret_cast<const char*>(&list[at + 4]));
    }
    std::vector<std::pair<std::uint32_t, std::string>> expected;
    for (const Account& a : own_accounts()) {
        expected.emplace_back(a.uid, a.name);
    }
    EXPECT_EQ(listed, expected);

    // A buffer for one account less holds the ones that fit and tells the
    // size of the whole list.
    if (length >= 170) {
        room = length - 85;
        ASSERT_EQ(DosUserList(list.data(), &room), NO_ERROR);
        EXPECT_EQ(room, length);
    }
}

// Runs the probe with exactly the given environment and returns its status.
int probe(const std::vector<std::string>& environment) {
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KELMDD_PROBE), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, KELMDD_PROBE, nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(HostDriverAtLoad, TheEnvironmentChoosesWhetherTheMachineHasTheDriver) {
    const std::pair<std::optional<std::string>, int> table[] = {
        {std::nullopt, 0}, {"host", 0}, {"absent", 1}, {"", 1}, {"HOST", 1}, {"fake", 1},
    };
    for (const auto& row : table) {
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
        if (row.first) {
            environment.push_back("OS2EMU_KELMDD=" + *row.first);
        }
        EXPECT_EQ(probe(environment), row.second) << (row.first ? *row.first : "unset");
    }
}

}  // namespace
