// SPDX-License-Identifier: ISC
// A scripted stand-in for the security driver "KELMDD$", installed in the
// os2emu device table. It records every open, device-control call and close
// byte for byte, and answers each call from a queue of scripted answers (or,
// once the queue is empty, from a responder function, else with NO_ERROR and
// nothing written). Thread-safe: the recording and the queue are guarded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os2emu/os2emu.h"

namespace fakes {

using Bytes = std::vector<unsigned char>;

struct RecordedOpen {
    std::string name;
    ULONG cbFile;
    ULONG attribute;
    ULONG open_flags;
    ULONG open_mode;
    bool eaop_null;
};

// A descriptor of a described request as sent, and the bytes it pointed at
// on the way in (the request record, the reply buffer's prior content).
struct RecordedDescriptor {
    std::uint32_t length;
    std::uint32_t needed;
    std::uint32_t address;
    Bytes bytes;
};

struct RecordedCall {
    ULONG category;
    ULONG function;
    // The packets as handed to DosDevIOCtl.
    const void* params_address;
    ULONG params_max;
    ULONG params_inout;  // *pcbParmLen on the way in (0 when the address was null)
    Bytes params;        // params_max bytes read at params_address
    const void* data_address;
    ULONG data_max;
    ULONG data_inout;
    Bytes data;
    // Set for the function codes that take the described form; then params
    // and data are the two descriptors, decoded here.
    bool described;
    RecordedDescriptor request;
    RecordedDescriptor reply;
};

struct Answer {
    APIRET result = NO_ERROR;
    // Written into the data packet (direct form) or the reply buffer
    // (described form), at most as many bytes as there is room for.
    Bytes reply;
    // Described form only: the words the driver leaves in the data
    // descriptor; unset leaves the library's values.
    std::optional<std::uint32_t> length;
    std::optional<std::uint32_t> needed;
};

// An answer with only a result.
inline Answer result(APIRET rc) {
    Answer answer;
    answer.result = rc;
    return answer;
}

// An answer that writes reply into the data packet or the reply buffer.
inline Answer reply_with(const Bytes& reply) {
    Answer answer;
    answer.reply = reply;
    return answer;
}

using Responder = std::function<Answer(const RecordedCall&)>;

// Installs the fake as "KELMDD$" with a clean record and script.
void install();
// Removes it from the device table; the machine has no driver again.
void remove();
// Lets every open fail with rc (NO_ERROR lets them succeed again).
void fail_open(APIRET rc);
// Queues answers for the next calls, in order.
void script(const std::vector<Answer>& answers);
// Answers the calls that find the queue empty.
void respond(Responder responder);

std::vector<RecordedOpen> opens();
std::vector<RecordedCall> calls();
unsigned closes();
// The only call made since install(); fails the test if there were others.
RecordedCall only_call();

// Installs the fake for the scope of a test.
struct Installed {
    Installed() { install(); }
    ~Installed() { remove(); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

// Little-endian byte builders for expected records.
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value);
void put16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void put_chars(Bytes& bytes, std::size_t offset, const std::string& text);
std::uint32_t get32(const Bytes& bytes, std::size_t offset);
// A UserSelector: id, then name in its 81-byte field, NUL-padded.
Bytes selector(std::uint32_t id, const std::string& name);
// n characters c, for texts at and beyond a field's width.
std::string chars(std::size_t n, char c);
// The 32-bit flat address of p, as the descriptors carry it.
std::uint32_t address_of(const void* p);

}  // namespace fakes
