// SPDX-License-Identifier: ISC
// The cost of the two calls seedwell makes, DosUserQuery and
// DosUserQueryCurrent, against a driver that answers at once, beside a
// baseline that does only their record work: zeroing the request and reply
// records, filling the request and copying the answer out. The difference is
// the channel: the open, the device-control call and the close.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "kelmdd/records.h"
#include "os2emu/devices.h"
#include "wardlex.h"

namespace {

using namespace kelmdd;

constexpr char ACCOUNT_NAME_TEXT[] = "operator";
constexpr char HOME_TEXT[] = "/home/operator";
constexpr char SHELL_TEXT[] = "sh.exe";

// What the driver writes into an account record or a user selector.
void answer_account(unsigned char* account) {
    put_le32(account, ACCOUNT_UID, 501);
    put_le32(account, ACCOUNT_GID, 100);
    std::memcpy(account + ACCOUNT_NAME, ACCOUNT_NAME_TEXT, sizeof ACCOUNT_NAME_TEXT);
    std::memcpy(account + ACCOUNT_HOME_DIR, HOME_TEXT, sizeof HOME_TEXT);
    std::memcpy(account + ACCOUNT_SHELL, SHELL_TEXT, sizeof SHELL_TEXT);
}

void answer_selector(unsigned char* selector) {
    put_le32(selector, SELECTOR_ID, 501);
    std::memcpy(selector + SELECTOR_NAME, ACCOUNT_NAME_TEXT, sizeof ACCOUNT_NAME_TEXT);
}

APIRET instant_ioctl(void*, ULONG, ULONG function, PVOID, ULONG, PULONG, PVOID data, ULONG,
                     PULONG) {
    if (function == REQ_QUERY_BY_PID) {
        answer_selector(static_cast<unsigned char*>(data));
    } else if (function == REQ_USER_QUERY) {
        auto* descriptor = static_cast<TransferDescriptor*>(data);
        answer_account(
            reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(descriptor->address)));
    }
    return NO_ERROR;
}

// The caller's side of seedwell's password-record lookup.
struct Lookup {
    char name[81];
    long uid;
    char comment[2049];
    char command[521];
    char home[261];
    long gid;
    char shell[521];
    UserQueryInfo info;
};

// Installs the driver that answers at once; a benchmark that could not
// install it measures nothing and says why.
bool install_instant_driver(benchmark::State& state) {
    if (os2emu::install_device(DRIVER_NAME,
                               os2emu::Device{nullptr, instant_ioctl, nullptr, nullptr})) {
        return true;
    }
    state.SkipWithError("the driver could not be installed");
    return false;
}

void prepare(Lookup& l) {
    std::memset(&l, 0, sizeof l);
    l.info = UserQueryInfo{60,     l.name, 80,     &l.uid,  l.comment, 2048,    l.command, 520,
                           l.home, 260,    &l.gid, l.shell, 520,       nullptr, 0};
    l.uid = 501;
}

void BM_DosUserQuery(benchmark::State& state) {
    if (!install_instant_driver(state)) {
        return;
    }
    Lookup l;
    prepare(l);
    for (auto _ : state) {
        APIRET rc = DosUserQuery(&l.info);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    os2emu::remove_device(DRIVER_NAME);
}
BENCHMARK(BM_DosUserQuery);

void BM_DosUserQuery_Baseline(benchmark::State& state) {
    Lookup l;
    prepare(l);
    for (auto _ : state) {
        unsigned char selector[SELECTOR_SIZE];
        unsigned char account[ACCOUNT_SIZE];
        benchmark::DoNotOptimize(&l);
        std::memset(selector, 0, sizeof selector);
        put_le32(selector, SELECTOR_ID, static_cast<std::uint32_t>(*l.info.puid));
        put_text(selector, SELECTOR_NAME, NAME_CHARS, l.info.pszName);
        std::memset(account, 0, sizeof account);
        benchmark::DoNotOptimize(selector);
        answer_account(account);
        benchmark::DoNotOptimize(account);
        *l.info.puid = static_cast<std::int32_t>(get_le32(account, ACCOUNT_UID));
        get_text(l.info.pszName, l.info.cbName, account, ACCOUNT_NAME, NAME_CHARS);
        get_text(l.info.pszComment, l.info.cbComment, account, ACCOUNT_COMMENT, TEXT_CHARS);
        get_text(l.info.pszCommand, l.info.cbCommand, account, ACCOUNT_COMMAND, COMMAND_CHARS);
        get_text(l.info.pszHomeDir, l.info.cbHomeDir, account, ACCOUNT_HOME_DIR, PATH_CHARS);
        *l.info.pgid = static_cast<std::int32_t>(get_le32(account, ACCOUNT_GID));
        get_text(l.info.pszShell, l.info.cbShell, account, ACCOUNT_SHELL, COMMAND_CHARS);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DosUserQuery_Baseline);

void BM_DosUserQueryCurrent(benchmark::State& state) {
    if (!install_instant_driver(state)) {
        return;
    }
    long uid = -1;
    for (auto _ : state) {
        APIRET rc = DosUserQueryCurrent(nullptr, 0, &uid);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    os2emu::remove_device(DRIVER_NAME);
}
BENCHMARK(BM_DosUserQueryCurrent);

void BM_DosUserQueryCurrent_Baseline(benchmark::State& state) {
    long uid = -1;
    for (auto _ : state) {
        unsigned char request[NUMBER_SIZE];
        unsigned char reply[SELECTOR_SIZE];
        put_le32(request, 0, 0xFFFFFFFF);
        std::memset(reply, 0, sizeof reply);
        benchmark::DoNotOptimize(request);
        answer_selector(reply);
        benchmark::DoNotOptimize(reply);
        uid = static_cast<std::int32_t>(get_le32(reply, SELECTOR_ID));
        benchmark::DoNotOptimize(uid);
    }
}
BENCHMARK(BM_DosUserQueryCurrent_Baseline);

}  // namespace

BENCHMARK_MAIN();
