// SPDX-License-Identifier: ISC
// Eight threads call a mix of exports at once against one driver whose
// answers are derived from each request, so every thread can check that it
// got its own answer and nobody else's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_kelmdd.h"
#include "wardlex.h"

namespace {

using fakes::Answer;
using fakes::Bytes;

std::string name_for(std::uint32_t id) { return "user" + std::to_string(id); }

// Process p belongs to user 3p; account i is called "useri" and lives in
// "/home/i"; list i is answered with i in its first four bytes and needs
// i + 4 bytes; the action for list i is 7i.
Answer answer(const fakes::RecordedCall& call) {
    Answer a;
    switch (call.function) {
    case 7: {
        std::uint32_t pid = fakes::get32(call.params, 0);
        a.reply = fakes::selector(3 * pid, name_for(pid));
        break;
    }
    case 161: {
        std::uint32_t id = fakes::get32(call.request.bytes, 0);
        a.reply.assign(5571, 0);
        fakes::put32(a.reply, 0, id);
        fakes::put32(a.reply, 4, id + 1);
        fakes::put_chars(a.reply, 8, name_for(id));
        fakes::put_chars(a.reply, 2219, "/home/" + std::to_string(id));
        break;
    }
    case 138: {
        std::uint32_t id = fakes::get32(call.request.bytes, 0);
        a.reply.assign(4, 0);
        fakes::put32(a.reply, 0, id);
        a.needed = id + 4;
        break;
    }
    case 160: {
        std::uint32_t id = fakes::get32(call.request.bytes, 0);
        a.reply.assign(4, 0);
        fakes::put32(a.reply, 0, 7 * id);
        break;
    }
    default:
        a.result = 0xFF13;
    }
    return a;
}

// What one thread saw go wrong: the first few mismatches in full, each with
// its call, round and answer, and how many there were in all.
struct Mismatches {
    static constexpr unsigned KEPT = 5;
    std::vector<std::string> first;
    unsigned count = 0;

    void add(std::uint32_t round, const std::string& what) {
        if (count++ < KEPT) {
            first.push_back("round " + std::to_string(round) + ": " + what);
        }
    }
};

std::string quoted(const char* text) { return "\"" + std::string(text) + "\""; }

// One round of every call for the given id; each answer that is not the
// one derived from id is added to seen.
void call_everything(std::uint32_t round, std::uint32_t id, Mismatches& seen) {
    char name[81] = {};
    long uid = -1;
    APIRET rc = DosUserQueryByPid(static_cast<long>(id), name, sizeof name, &uid);
    if (rc != NO_ERROR || uid != static_cast<long>(3 * id) || name_for(id) != name) {
        seen.add(round, "DosUserQueryByPid(" + std::to_string(id) + ") gave rc " +
                            std::to_string(rc) + ", uid " + std::to_string(uid) + ", name " +
                            quoted(name) + "; wanted rc 0, uid " + std::to_string(3 * id) +
                            ", name " + quoted(name_for(id).c_str()));
    }

    long account = static_cast<long>(id);
    long gid = 0;
    char account_name[81] = {};
    char home[261] = {};
    UserQueryInfo q{};
    q.cb = 40;
    q.puid = &account;
    q.pszName = account_name;
    q.cbName = 80;
    q.pszHomeDir = home;
    q.cbHomeDir = 260;
    q.pgid = &gid;
    rc = DosUserQuery(&q);
    const std::string wanted_home = "/home/" + std::to_string(id);
    // cb 40 stops short of pgid, so gid stays 0.
    if (rc != NO_ERROR || account != static_cast<long>(id) || name_for(id) != account_name ||
        wanted_home != home || gid != 0) {
        seen.add(round, "DosUserQuery(uid " + std::to_string(id) + ") gave rc " +
                            std::to_string(rc) + ", uid " + std::to_string(account) + ", name " +
                            quoted(account_name) + ", home " + quoted(home) + ", gid " +
                            std::to_string(gid) + "; wanted rc 0, uid " + std::to_string(id) +
                            ", name " + quoted(name_for(id).c_str()) + ", home " +
                            quoted(wanted_home.c_str()) + ", gid 0");
    }

    unsigned char list[4] = {};
    unsigned long length = sizeof list;
    rc = DosUserAclList(static_cast<long>(id), list, &length);
    const std::uint32_t first_word = fakes::get32(Bytes(list, list + 4), 0);
    if (rc != NO_ERROR || length != id + 4 || first_word != id) {
        seen.add(round, "DosUserAclList(" + std::to_string(id) + ") gave rc " + std::to_string(rc) +
                            ", length " + std::to_string(length) + ", first word " +
                            std::to_string(first_word) + "; wanted rc 0, length " +
                            std::to_string(id + 4) + ", first word " + std::to_string(id));
    }

    unsigned long action = 0;
    rc = DosUserGetAction(static_cast<long>(id), nullptr, &action, "/p");
    if (rc != NO_ERROR || action != 7 * id) {
        seen.add(round, "DosUserGetAction(" + std::to_string(id) + ") gave rc " +
                            std::to_string(rc) + ", action " + std::to_string(action) +
                            "; wanted rc 0, action " + std::to_string(7 * id));
    }

    char version[5];
    rc = DosUserQueryVersion(version);
    if (rc != NO_ERROR || std::memcmp(version, "0.4.1", 5) != 0) {
        seen.add(round, "DosUserQueryVersion gave rc " + std::to_string(rc) + ", " +
                            quoted(std::string(version, 5).c_str()) + "; wanted rc 0, \"0.4.1\"");
    }
    // The driver refuses every other request with its invalid-parameter
    // status.
    rc = DosUserKillProcess(static_cast<long>(id));
    if (rc != ERROR_INVALID_PARAMETER) {
        seen.add(round, "DosUserKillProcess(" + std::to_string(id) + ") gave rc " +
                            std::to_string(rc) + "; wanted 87");
    }
}

TEST(Concurrency, EightThreadsEachGetTheirOwnAnswers) {
    fakes::Installed fake;
    fakes::respond(answer);
    constexpr int THREADS = 8;
    constexpr std::uint32_t ROUNDS = 200;
    std::vector<Mismatches> seen(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &seen] {
            for (std::uint32_t round = 0; round < ROUNDS; ++round) {
                call_everything(round, 1000 * (t + 1) + round, seen[t]);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < THREADS; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        for (const std::string& mismatch : seen[t].first) {
            ADD_FAILURE() << mismatch;
        }
        EXPECT_EQ(seen[t].count, 0u)
            << "wrong answers in all (the first " << Mismatches::KEPT << " are shown)";
    }
    EXPECT_EQ(fakes::calls().size(), THREADS * ROUNDS * 5u);
    EXPECT_EQ(fakes::opens().size(), fakes::closes());
}

}  // namespace
