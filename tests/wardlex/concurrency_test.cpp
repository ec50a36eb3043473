// SPDX-License-Identifier: ISC
// Eight threads call a mix of exports at once against one driver whose
// answers are derived from each request, so every thread can check that it
// got its own answer and nobody else's.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(Concurrency, EightThreadsEachGetTheirOwnAnswers) {
    fakes::Installed fake;
    fakes::respond(answer);
    constexpr int THREADS = 8;
    constexpr std::uint32_t ROUNDS = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &wrong] {
            for (std::uint32_t round = 0; round < ROUNDS; ++round) {
                const std::uint32_t id = 1000 * (t + 1) + round;
                char name[81] = {};
                long uid = -1;
                if (DosUserQueryByPid(static_cast<long>(id), name, sizeof name, &uid) != NO_ERROR ||
                    uid != static_cast<long>(3 * id) || name_for(id) != name) {
                    ++wrong;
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
                if (DosUserQuery(&q) != NO_ERROR || account != static_cast<long>(id) ||
                    name_for(id) != account_name || "/home/" + std::to_string(id) != home ||
                    gid != 0) {
                    ++wrong;
                }

                unsigned char list[4] = {};
                unsigned long length = sizeof list;
                if (DosUserAclList(static_cast<long>(id), list, &length) != NO_ERROR ||
                    length != id + 4 || fakes::get32(Bytes(list, list + 4), 0) != id) {
                    ++wrong;
                }

                unsigned long action = 0;
                if (DosUserGetAction(static_cast<long>(id), nullptr, &action, "/p") != NO_ERROR ||
                    action != 7 * id) {
                    ++wrong;
                }

                char version[5];
                if (DosUserQueryVersion(version) != NO_ERROR ||
                    std::memcmp(version, "0.4.1", 5) != 0) {
                    ++wrong;
                }
                if (DosUserKillProcess(static_cast<long>(id)) != ERROR_INVALID_PARAMETER) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(fakes::calls().size(), THREADS * ROUNDS * 5u);
    EXPECT_EQ(fakes::opens().size(), fakes::closes());
}

}  // namespace
