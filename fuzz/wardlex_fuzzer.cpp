// SPDX-License-Identifier: ISC
// Every WARDLEX export with random caller records, texts and buffer lengths,
// against a "KELMDD$" that answers with random bytes, results, `length` and
// `needed` words. The driver keeps to its side of the contract (it writes a
// reply no larger than the room it is given); everything else is hostile.
// Checks: no write outside the caller's buffers, which sit between guard
// bytes; every request record the library hands over is readable to its
// stated length; a driver-defined result never reaches the caller
// untranslated; and a failed call writes nothing to the caller's variables
// but the ones its contract names.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_check.h"
#include "os2emu/devices.h"
#include "wardlex.h"

namespace {

// The driver's side of one call, drawn from the input.
struct Script {
    APIRET result;
    bool set_length;
    std::uint32_t length;
    bool set_needed;
    std::uint32_t needed;
    std::uint32_t write_limit;  // at most this much of the room is written
    unsigned char fill;
    bool fill_has_nul;
};

Script script;

// The request codes that travel in the described form.
bool is_described(ULONG code) {
    return code == 12 || (code >= 128 && code <= 138) || code == 160 || code == 161;
}

std::uint32_t get_le32(const void* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void put_le32(void* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Reads every byte of a packet, so that AddressSanitizer sees a record
// shorter than its stated length.
unsigned touch(const void* p, std::uint32_t length) {
    unsigned sum = 0;
    const auto* bytes = static_cast<const volatile unsigned char*>(p);
    for (std::uint32_t i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    return sum;
}

void fill_reply(void* p, std::uint32_t room) {
    const std::uint32_t n = room < script.write_limit ? room : script.write_limit;
    auto* bytes = static_cast<unsigned char*>(p);
    for (std::uint32_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(script.fill + i * 0x9d);
        bytes[i] = script.fill_has_nul || b != 0 ? b : 0x20;
    }
}

APIRET fuzz_ioctl(void*, ULONG category, ULONG function, PVOID pParams, ULONG cbParmLenMax,
                  PULONG pcbParmLen, PVOID pData, ULONG cbDataLenMax, PULONG pcbDataLen) {
    FUZZ_CHECK(category == 204);
    if (is_described(function)) {
        FUZZ_CHECK(pParams != nullptr && cbParmLenMax == 12 && pData != nullptr &&
                   cbDataLenMax == 12);
        const std::uint32_t request_length = get_le32(pParams);
        const std::uint32_t request_address = get_le32(static_cast<char*>(pParams) + 8);
        if (request_address != 0) {
            touch(reinterpret_cast<const void*>(request_address), request_length);
        }
        const std::uint32_t reply_length = get_le32(pData);
        const std::uint32_t reply_address = get_le32(static_cast<char*>(pData) + 8);
        if (reply_address != 0) {
            fill_reply(reinterpret_cast<void*>(reply_address), reply_length);
        }
        if (script.set_length) {
            put_le32(pData, script.length);
        }
        if (script.set_needed) {
            put_le32(static_cast<char*>(pData) + 4, script.needed);
        }
    } else {
        if (pParams != nullptr) {
            touch(pParams, cbParmLenMax);
        }
        if (pData != nullptr) {
            fill_reply(pData, cbDataLenMax);
        }
    }
    if (pcbParmLen != nullptr) {
        *pcbParmLen = script.length;
    }
    if (pcbDataLen != nullptr) {
        *pcbDataLen = script.length;
    }
    return script.result;
}

// The caller's side: every buffer it hands over, between guards, and the
// texts it passes, each in a block of exactly its own size.
struct Caller {
    std::vector<fuzz::Guarded> outputs;
    std::vector<std::vector<unsigned char>> before;  // outputs' bytes before the call
    std::vector<bool> may_change_on_failure;
    std::vector<char*> texts;
};

Caller caller;

unsigned char* output(std::size_t size, bool may_change_on_failure = false) {
    caller.outputs.push_back(fuzz::guarded_alloc(size, 0x5a));
    caller.may_change_on_failure.push_back(may_change_on_failure);
    return caller.outputs.back().data;
}

// An output buffer of a random length (0 to 600 bytes) or null; its length
// goes to *length. A buffer that goes to the driver itself may hold whatever
// the driver wrote, also when it then failed.
char* output_text(fuzz::Input& in, ULONG* length, bool driver_writes = false) {
    const unsigned shape = fuzz::take_byte(in);
    if (shape % 8 == 0) {
        *length = shape % 16 == 0 ? 0 : fuzz::take_u16(in);  // null with any length
        return nullptr;
    }
    *length = fuzz::take_u16(in) % 601;
    return reinterpret_cast<char*>(output(*length, driver_writes));
}

// A text argument: null, or random length up to 3000 characters.
const char* input_text(fuzz::Input& in) {
    const unsigned shape = fuzz::take_byte(in);
    if (shape % 8 == 0) {
        return nullptr;
    }
    const std::size_t length = fuzz::take_u16(in) % 3001;
    auto* text = static_cast<char*>(std::malloc(length + 1));
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('!' + (i * 7 + shape) % 94);
    }
    text[length] = '\0';
    caller.texts.push_back(text);
    return text;
}

LONG* output_long(fuzz::Input& in, bool may_change_on_failure = false) {
    if (fuzz::take_byte(in) % 8 == 0) {
        return nullptr;
    }
    auto* p = reinterpret_cast<LONG*>(output(sizeof(LONG), may_change_on_failure));
    *p = static_cast<LONG>(fuzz::take_u32(in));
    return p;
}

ULONG* length_variable(fuzz::Input& in, ULONG value) {
    if (fuzz::take_byte(in) % 16 == 0) {
        return nullptr;
    }
    auto* p = reinterpret_cast<ULONG*>(output(sizeof(ULONG), true));
    *p = value;
    return p;
}

// A caller record of type T with a random cb (up to a little beyond the
// record), placed between guards like every other buffer.
template <typename T>
T* record(fuzz::Input& in) {
    auto* r = reinterpret_cast<T*>(output(sizeof(T)));
    std::memset(r, 0, sizeof(T));
    r->cb = fuzz::take_byte(in) % (sizeof(T) + 9);
    return r;
}

// The fields that the add and change records share, from the name to the
// extra text, in their order in the record.
template <typename T>
void fill_account(T* r, fuzz::Input& in) {
    r->pszName = input_text(in);
    r->pszPassword = input_text(in);
    r->pszComment = input_text(in);
    r->pszCommand = input_text(in);
    r->pszHomeDir = input_text(in);
    r->gid = static_cast<LONG>(fuzz::take_u32(in));
    r->pszShell = input_text(in);
    r->pszExtra = input_text(in);
}

void snapshot() {
    caller.before.clear();
    for (const fuzz::Guarded& g : caller.outputs) {
        caller.before.emplace_back(g.data, g.data + g.size);
    }
}

void release() {
    for (fuzz::Guarded& g : caller.outputs) {
        fuzz::guarded_free(g);
    }
    for (char* text : caller.texts) {
        std::free(text);
    }
    caller = Caller{};
}

// The number of exports; the input's first byte picks one, modulo this.
constexpr unsigned EXPORTS = 22;

// Calls export which (below EXPORTS).
APIRET call_export(unsigned which, fuzz::Input& in) {
    switch (which) {
    case 0: {
        auto* r = record<UserAddInfo>(in);
        fill_account(r, in);
        snapshot();
        return DosUserAdd(fuzz::take_byte(in) % 16 == 0 ? nullptr : r);
    }
    case 1: {
        auto* r = record<UserChangeInfo>(in);
        r->uid = static_cast<LONG>(fuzz::take_u32(in));
        fill_account(r, in);
        snapshot();
        return DosUserChange(r);
    }
    case 2: {
        const char* name = input_text(in);
        snapshot();
        return DosUserDel(name, static_cast<LONG>(fuzz::take_u32(in)));
    }
    case 3: {
        const char* name = input_text(in);
        snapshot();
        return DosUserUpdate(name, static_cast<LONG>(fuzz::take_u32(in)));
    }
    case 4: {
        auto* r = record<UserQueryInfo>(in);
        // The name buffer is also the name looked up: its content ends
        // within it.
        r->pszName = output_text(in, &r->cbName);
        if (r->pszName != nullptr && r->cbName > 0) {
            std::memset(r->pszName, 'n', r->cbName);
            r->pszName[fuzz::take_u16(in) % r->cbName] = '\0';
        } else if (r->cbName == 0) {
            r->pszName = nullptr;
        }
        r->puid = output_long(in);
        r->pszComment = output_text(in, &r->cbComment);
        r->pszCommand = output_text(in, &r->cbCommand);
        r->pszHomeDir = output_text(in, &r->cbHomeDir);
        r->pgid = output_long(in);
        r->pszShell = output_text(in, &r->cbShell);
        r->pszExtra = output_text(in, &r->cbExtra);
        snapshot();
        return DosUserQuery(r);
    }
    case 5: {
        auto* r = record<UserRegisterInfo>(in);
        r->cGroups = fuzz::take_byte(in) % 4 == 0 ? fuzz::take_u32(in) : fuzz::take_byte(in) % 130;
        if (r->cb >= 48) {
            const ULONG count = r->cGroups <= 128 ? r->cGroups : 1;
            auto* groups = reinterpret_cast<ULONG*>(output(count * sizeof(ULONG)));
            for (ULONG i = 0; i < count; ++i) {
                groups[i] = fuzz::take_u32(in);
            }
            r->groups.pulGroups = groups;
        } else {
            r->groups.lGroup = static_cast<LONG>(fuzz::take_u32(in));
        }
        r->pszName = input_text(in);
        r->pszPassword = input_text(in);
        r->puid = output_long(in);
        r->pszCommand = output_text(in, &r->cbCommand);
        r->pszHomeDir = output_text(in, &r->cbHomeDir);
        r->pszShell = output_text(in, &r->cbShell);
        r->ulValue = fuzz::take_u32(in);
        snapshot();
        return DosUserRegister(r);
    }
    case 6:
    case 15:
    case 16: {
        ULONG length = 0;
        void* buffer = output_text(in, &length, true);
        ULONG* pcb = length_variable(in, length);
        const LONG id = static_cast<LONG>(fuzz::take_u32(in));
        const char* name = which == 15 ? input_text(in) : nullptr;
        snapshot();
        return which == 6    ? DosUserList(buffer, pcb)
               : which == 15 ? DosUserAclQuery(id, name, buffer, pcb)
                             : DosUserAclList(id, buffer, pcb);
    }
    case 7:
    case 8: {
        ULONG length = 0;
        char* name = output_text(in, &length);
        LONG* puid = output_long(in);
        const ULONG pid = fuzz::take_u32(in);
        snapshot();
        return which == 7 ? DosUserQueryByPid(pid, name, length, puid)
                          : DosUserQueryCurrent(name, length, puid);
    }
    case 9:
        snapshot();
        return DosUserUnsetEffectiveUser();
    case 10: {
        ULONG length = 0;
        auto* pids = reinterpret_cast<ULONG*>(output_text(in, &length));
        ULONG* pcb = length_variable(in, length);
        auto* value = reinterpret_cast<ULONG*>(output_long(in));
        snapshot();
        return DosUserQueryPids(pids, pcb, value);
    }
    case 11: {
        LONG* ppid = fuzz::take_byte(in) % 8 == 0
                         ? nullptr
                         : reinterpret_cast<LONG*>(output(sizeof(LONG), true));
        snapshot();
        return DosUserQuerySessMan(ppid);
    }
    case 12: {
        char* version = fuzz::take_byte(in) % 8 == 0 ? nullptr : reinterpret_cast<char*>(output(8));
        snapshot();
        const APIRET rc = DosUserQueryVersion(version);
        if (version != nullptr) {
            FUZZ_CHECK(rc == NO_ERROR && std::memcmp(version, "0.4.1\x5a\x5a\x5a", 8) == 0);
        }
        return rc;
    }
    case 13:
    case 14: {
        const LONG id = static_cast<LONG>(fuzz::take_u32(in));
        const char* name = input_text(in);
        const unsigned shape = fuzz::take_byte(in);
        ULONG length = fuzz::take_u16(in) % 4097;
        const void* entries = output(length);
        // Lengths the entries cannot really have: 85 + n beyond 32 bits must
        // be refused, a block beyond what the heap gives must come back as
        // 8; neither may read the entries.
        enum { REAL, UNREPRESENTABLE, UNALLOCATABLE } kind = REAL;
        if (shape % 8 == 0) {
            entries = nullptr;  // with any length
        } else if (shape % 8 == 1) {
            length = 0xffffffffu - fuzz::take_byte(in) % 85;
            kind = UNREPRESENTABLE;
        } else if (shape % 8 == 2) {
            length = 0xc0000000u + fuzz::take_u32(in) % (0xffffffaau - 0xc0000000u);
            kind = UNALLOCATABLE;
        }
        snapshot();
        const APIRET rc = which == 13 ? DosUserAclAdd(id, name, entries, length)
                                      : DosUserAclSet(id, name, entries, length);
        FUZZ_CHECK(
            name == nullptr || kind == REAL ||
            rc == (kind == UNREPRESENTABLE ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY));
        return rc;
    }
    case 17: {
        const LONG id = static_cast<LONG>(fuzz::take_u32(in));
        const char* name = input_text(in);
        snapshot();
        return DosUserAclUpdate(id, name);
    }
    case 18: {
        const ULONG a = fuzz::take_u32(in), b = fuzz::take_u32(in), c = fuzz::take_u32(in);
        const char* path = input_text(in);
        snapshot();
        return DosUserCheckAction(a, b, c, path);
    }
    case 19: {
        const ULONG a = fuzz::take_u32(in), b = fuzz::take_u32(in), c = fuzz::take_u32(in);
        snapshot();
        return DosUserCheckKill(a, b, c);
    }
    case 20:
        snapshot();
        return DosUserKillProcess(fuzz::take_u32(in));
    default: {
        const LONG id = static_cast<LONG>(fuzz::take_u32(in));
        const char* name = input_text(in);
        ULONG* action = reinterpret_cast<ULONG*>(output_long(in));
        const char* path = input_text(in);
        snapshot();
        return DosUserGetAction(id, name, action, path);
    }
    }
}

}  // namespace

// A block the heap cannot give comes back as null, as it does outside the
// sanitizers (AddressSanitizer gives nothing above 3 GB here).
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    os2emu::Device device{};
    device.ioctl = fuzz_ioctl;
    if (!os2emu::install_device("KELMDD$", device)) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const unsigned which = fuzz::take_byte(in) % EXPORTS;
    const unsigned result_kind = fuzz::take_byte(in);
    const unsigned result_value = fuzz::take_u16(in);
    switch (result_kind % 8) {
    case 0:
        script.result = 0xff00 | (result_value & 0xff);
        break;
    case 1:
        script.result = result_value;
        break;
    default:
        script.result = NO_ERROR;
        break;
    }
    const unsigned words = fuzz::take_byte(in);
    script.set_length = words & 1;
    script.set_needed = words & 2;
    script.length = words & 4 ? fuzz::take_u32(in) : fuzz::take_u16(in) % 8300;
    script.needed = words & 8 ? fuzz::take_u32(in) : fuzz::take_u16(in) % 8300;
    script.write_limit = words & 16 ? 0xffffffffu : fuzz::take_u16(in);
    script.fill = static_cast<unsigned char>(fuzz::take_byte(in));
    script.fill_has_nul = words & 32;

    const APIRET rc = call_export(which, in);
    for (const fuzz::Guarded& g : caller.outputs) {
        FUZZ_CHECK(fuzz::guards_intact(g));
    }
    FUZZ_CHECK(rc < 0xff00);
    // 111 from DosUserQueryPids is a partial success: the ids that fit.
    const bool partial = which == 10 && rc == ERROR_BUFFER_OVERFLOW;
    if (rc != NO_ERROR && !partial) {
        for (std::size_t i = 0; i < caller.outputs.size(); ++i) {
            const fuzz::Guarded& g = caller.outputs[i];
            FUZZ_CHECK(caller.may_change_on_failure[i] || g.size == 0 ||
                       std::memcmp(g.data, caller.before[i].data(), g.size) == 0);
        }
    }
    release();
    return 0;
}
