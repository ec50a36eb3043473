// SPDX-License-Identifier: ISC
// The POSIX user database answered through WARDLEX: against the scripted
// driver and on a machine without one. Earlier shell copies that were not
// released would show up as leaks when the sanitized program ends.
#include "portability/user_db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fake_kelmdd.h"

namespace {

using fakes::Answer;
using fakes::Bytes;
using fakes::reply_with;

// Sets or unsets the fallback variables for one test and restores them.
class Environment {
  public:
    Environment() {
        for (int i = 0; i < 3; ++i) {
            const char* value = std::getenv(NAMES[i]);
            saved_[i] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    ~Environment() {
        for (int i = 0; i < 3; ++i) {
            set(NAMES[i], saved_[i]);
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    static constexpr const char* NAMES[3] = {"USER", "HOME", "COMSPEC"};

  private:
    std::optional<std::string> saved_[3];
};

// The account record the scripted driver answers a query with.
Bytes account(std::uint32_t uid, std::uint32_t gid, const std::string& name,
              const std::string& comment, const std::string& home, const std::string& command,
              const std::string& shell) {
    Bytes record(5571, 0);
    fakes::put32(record, 0, uid);
    fakes::put32(record, 4, gid);
    fakes::put_chars(record, 8, name);
    fakes::put_chars(record, 170, comment);
    fakes::put_chars(record, 2219, home);
    fakes::put_chars(record, 2480, command);
    fakes::put_chars(record, 3001, shell);
    return record;
}

Bytes current_user(std::uint32_t uid) { return fakes::selector(uid, "someone"); }

TEST(UserDb, GetuidAsksTheDriverForTheCallingProcess) {
    struct Case {
        const char* what;
        bool driver;
        Answer answer;
        uid_t uid;
    };
    Answer failure = fakes::result(0xFF01);
    failure.reply = current_user(77);
    const Case table[] = {
        {"no driver", false, {}, 0},
        {"the driver's id", true, reply_with(current_user(1234)), 1234},
        {"root through the driver", true, reply_with(current_user(0)), 0},
        {"a driver error", true, failure, static_cast<uid_t>(-1)},
        {"a system error", true, fakes::result(87), static_cast<uid_t>(-1)},
    };
    for (const Case& row : table) {
        std::optional<fakes::Installed> fake;
        if (row.driver) {
            fake.emplace();
            fakes::script({row.answer});
        }
        EXPECT_EQ(portability::getuid(), row.uid) << row.what;
        if (row.driver) {
            fakes::RecordedCall call = fakes::only_call();
            EXPECT_EQ(call.function, 7u);
            EXPECT_EQ(call.params, (Bytes{0xFF, 0xFF, 0xFF, 0xFF})) << "the calling process";
        }
    }
}

TEST(UserDb, WithoutTheDriverTheRecordIsUserZeroFromTheEnvironment) {
    struct Case {
        const char* what;
        std::optional<std::string> user, home, comspec;
        const char* name;
        const char* dir;
        const char* shell;
    };
    const std::string long_home = "/" + std::string(299, 'h');
    const Case table[] = {
        {"all unset", std::nullopt, std::nullopt, std::nullopt, "root", "/", "cmd.exe"},
        {"all set", "alice", "/home/alice", "C:\\OS2\\CMD.EXE", "alice", "/home/alice",
         "C:\\OS2\\CMD.EXE"},
        {"a shell with an option", "u", "/h", "C:\\OS2\\CMD.EXE /K init.cmd", "u", "/h",
         "C:\\OS2\\CMD.EXE"},
        {"a quoted shell path with a blank", "u", "/h", "\"C:\\Program Files\\sh.exe\" -l -i", "u",
         "/h", "\"C:\\Program Files\\sh.exe\""},
        {"a home of 300 characters", "u", long_home, "sh", "u", nullptr, "sh"},
        {"a name of 81 characters", std::string(81, 'n'), "/h", "sh", nullptr, "/h", "sh"},
    };
    Environment environment;
    for (const Case& row : table) {
        Environment::set("USER", row.user);
        Environment::set("HOME", row.home);
        Environment::set("COMSPEC", row.comspec);
        EXPECT_EQ(portability::getuid(), 0u) << row.what;
        struct passwd* pw = portability::getpwuid(500);
        ASSERT_NE(pw, nullptr) << row.what;
        EXPECT_EQ(pw->pw_uid, 0u) << row.what;
        EXPECT_EQ(pw->pw_gid, 0u) << row.what;
        EXPECT_STREQ(pw->pw_passwd, "***") << row.what;
        EXPECT_EQ(std::string(pw->pw_name), row.name ? row.name : std::string(80, 'n')) << row.what;
        EXPECT_EQ(std::string(pw->pw_dir), row.dir ? row.dir : long_home.substr(0, 260))
            << row.what;
        EXPECT_STREQ(pw->pw_shell, row.shell) << row.what;
    }
}

TEST(UserDb, TheDriversAccountFillsTheRecord) {
    fakes::Installed fake;
    fakes::script({reply_with(
        account(501, 100, "operator", "Operator Account", "/home/op", "op.cmd /c", "sh.exe -l"))});
    struct passwd* pw = portability::getpwuid(501);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->pw_uid, 501u);
    EXPECT_EQ(pw->pw_gid, 100u);
    EXPECT_STREQ(pw->pw_name, "operator");
    EXPECT_STREQ(pw->pw_passwd, "***");
    EXPECT_STREQ(pw->pw_gecos, "Operator Account");
    EXPECT_STREQ(pw->pw_dir, "/home/op");
    EXPECT_STREQ(pw->pw_shell, "sh.exe");
}

TEST(UserDb, TheShellComesFromTheCommandWhenTheAccountHasNone) {
    struct Case {
        const char* what;
        const char* command;
        const char* shell;
        const char* pw_shell;
    };
    const Case table[] = {
        {"command line as the shell", "cmd.exe /c start", "", "cmd.exe"},
        {"quoted command", "\"my shell.exe\" -x", "", "\"my shell.exe\""},
        {"both empty", "", "", ""},
        {"the shell wins", "cmd.exe /c", "sh.exe", "sh.exe"},
        {"a blank at the start", "", " lead", ""},
        {"an unclosed quote keeps the rest", "", "\"a b c", "\"a b c"},
    };
    fakes::Installed fake;
    for (const Case& row : table) {
        fakes::script({reply_with(account(7, 7, "u", "", "/h", row.command, row.shell))});
        struct passwd* pw = portability::getpwuid(7);
        ASSERT_NE(pw, nullptr) << row.what;
        EXPECT_STREQ(pw->pw_shell, row.pw_shell) << row.what;
    }
}

TEST(UserDb, FullWidthTextsComeBackWholeAndTerminated) {
    fakes::Installed fake;
    const std::string name(80, 'n'), comment(2048, 'c'), home(260, 'h'), shell(520, 's');
    fakes::script({reply_with(account(9, 9, name, comment, home, "", shell))});
    struct passwd* pw = portability::getpwuid(9);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(std::string(pw->pw_name), name);
    EXPECT_EQ(std::string(pw->pw_gecos), comment);
    EXPECT_EQ(std::string(pw->pw_dir), home);
    EXPECT_EQ(std::string(pw->pw_shell), shell);
}

TEST(UserDb, AnotherErrorOfTheLibraryGivesNoRecord) {
    fakes::Installed fake;
    for (APIRET driver : {APIRET{0xFF00}, APIRET{0xFF01}, APIRET{0xFF13}, APIRET{31}}) {
        Answer answer = reply_with(account(1, 1, "x", "", "/x", "", "sh"));
        answer.result = driver;
        fakes::script({answer});
        EXPECT_EQ(portability::getpwuid(1), nullptr) << std::hex << driver;
    }
}

TEST(UserDb, TheQueryCarriesTheIdAndTheNameOfThePreviousLookup) {
    fakes::Installed fake;
    fakes::script({reply_with(account(7, 7, "alice", "", "/a", "", "sh")),
                   reply_with(account(8, 8, "bob", "", "/b", "", "sh"))});
    ASSERT_NE(portability::getpwuid(7), nullptr);
    ASSERT_NE(portability::getpwuid(8), nullptr);
    std::vector<fakes::RecordedCall> calls = fakes::calls();
    ASSERT_EQ(calls.size(), 2u);
    Bytes selector(85, 0);
    fakes::put32(selector, 0, 8);
    fakes::put_chars(selector, 4, "alice");
    EXPECT_EQ(calls[1].function, 161u);
    EXPECT_EQ(calls[1].request.bytes, selector);
    EXPECT_EQ(fakes::get32(calls[0].request.bytes, 0), 7u);
    EXPECT_EQ(calls[1].reply.length, 5571u);
}

TEST(UserDb, EachLookupRefillsTheSameRecord) {
    fakes::Installed fake;
    fakes::script({reply_with(account(7, 7, "alice", "", "/a", "", "ash -l")),
                   reply_with(account(8, 8, "bob", "", "/b", "", "bsh -l")),
                   reply_with(account(9, 9, "carol", "", "/c", "", "csh -l"))});
    struct passwd* first = portability::getpwuid(7);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->pw_shell, "ash");
    struct passwd* second = portability::getpwuid(8);
    EXPECT_EQ(second, first);
    EXPECT_STREQ(second->pw_name, "bob");
    EXPECT_STREQ(second->pw_shell, "bsh");
    struct passwd* third = portability::getpwuid(9);
    EXPECT_STREQ(third->pw_shell, "csh");
}

TEST(UserDb, WithoutTheDriverTheCommentKeepsItsEarlierText) {
    {
        fakes::Installed fake;
        fakes::script({reply_with(account(7, 7, "u", "earlier comment", "/h", "", "sh"))});
        ASSERT_NE(portability::getpwuid(7), nullptr);
    }
    struct passwd* pw = portability::getpwuid(7);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_gecos, "earlier comment");
    EXPECT_EQ(pw->pw_uid, 0u);
}

}  // namespace
