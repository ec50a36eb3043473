// SPDX-License-Identifier: ISC
#include "fake_kelmdd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "os2emu/devices.h"

namespace fakes {

namespace {

struct State {
    std::mutex lock;
    APIRET open_result = NO_ERROR;
    std::deque<Answer> script;
    Responder responder;
    std::vector<RecordedOpen> opens;
    std::vector<RecordedCall> calls;
    unsigned closes = 0;
};

State state;

// The function codes the driver takes in the described form.
bool is_described(ULONG function) {
    return function == 12 || (function >= 128 && function <= 138) || function == 160 ||
           function == 161;
}

Bytes read_bytes(const void* address, std::size_t length) {
    if (address == nullptr || length == 0) {
        return {};
    }
    const auto* p = static_cast<const unsigned char*>(address);
    return Bytes(p, p + length);
}

void* flat(std::uint32_t address) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

RecordedDescriptor read_descriptor(const void* address, ULONG max) {
    RecordedDescriptor d{};
    if (address == nullptr || max < 12) {
        return d;
    }
    std::memcpy(&d.length, address, 4);
    std::memcpy(&d.needed, static_cast<const char*>(address) + 4, 4);
    std::memcpy(&d.address, static_cast<const char*>(address) + 8, 4);
    d.bytes = read_bytes(flat(d.address), d.length);
    return d;
}

APIRET fake_open(void*, PCSZ name, ULONG cbFile, ULONG attribute, ULONG open_flags, ULONG open_mode,
                 PEAOP2 eaop) {
    std::lock_guard<std::mutex> guard(state.lock);
    state.opens.push_back({name, cbFile, attribute, open_flags, open_mode, eaop == nullptr});
    return state.open_result;
}

APIRET fake_ioctl(void*, ULONG category, ULONG function, PVOID params, ULONG params_max,
                  PULONG params_inout, PVOID data, ULONG data_max, PULONG data_inout) {
    RecordedCall call{};
    call.category = category;
    call.function = function;
    call.params_address = params;
    call.params_max = params_max;
    call.params_inout = params_inout != nullptr ? *params_inout : 0;
    call.params = read_bytes(params, params_max);
    call.data_address = data;
    call.data_max = data_max;
    call.data_inout = data_inout != nullptr ? *data_inout : 0;
    call.data = read_bytes(data, data_max);
    call.described = is_described(function);
    if (call.described) {
        call.request = read_descriptor(params, params_max);
        call.reply = read_descriptor(data, data_max);
    }

    Answer answer;
    Responder responder;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.calls.push_back(call);
        if (!state.script.empty()) {
            answer = state.script.front();
            state.script.pop_front();
        } else {
            responder = state.responder;
        }
    }
    if (responder) {
        answer = responder(call);
    }

    if (call.described) {
        if (data == nullptr || data_max < 12) {
            return answer.result;
        }
        auto* descriptor = static_cast<unsigned char*>(data);
        std::uint32_t room = call.reply.length;
        std::size_t n = std::min<std::size_t>(answer.reply.size(), room);
        if (n != 0 && call.reply.address != 0) {
            std::memcpy(flat(call.reply.address), answer.reply.data(), n);
        }
        if (answer.length) {
            std::memcpy(descriptor, &*answer.length, 4);
        }
        if (answer.needed) {
            std::memcpy(descriptor + 4, &*answer.needed, 4);
        }
    } else {
        std::size_t n = std::min<std::size_t>(answer.reply.size(), data_max);
        if (n != 0 && data != nullptr) {
            std::memcpy(data, answer.reply.data(), n);
        }
    }
    return answer.result;
}

void fake_close(void*) {
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.closes;
}

}  // namespace

void install() {
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.open_result = NO_ERROR;
        state.script.clear();
        state.responder = nullptr;
        state.opens.clear();
        state.calls.clear();
        state.closes = 0;
    }
    os2emu::Device device{fake_open, fake_ioctl, fake_close, nullptr};
    ASSERT_TRUE(os2emu::install_device("KELMDD$", device));
}

void remove() { os2emu::remove_device("KELMDD$"); }

void fail_open(APIRET rc) {
    std::lock_guard<std::mutex> guard(state.lock);
    state.open_result = rc;
}

void script(const std::vector<Answer>& answers) {
    std::lock_guard<std::mutex> guard(state.lock);
    state.script.insert(state.script.end(), answers.begin(), answers.end());
}

void respond(Responder responder) {
    std::lock_guard<std::mutex> guard(state.lock);
    state.responder = std::move(responder);
}

std::vector<RecordedOpen> opens() {
    std::lock_guard<std::mutex> guard(state.lock);
    return state.opens;
}

std::vector<RecordedCall> calls() {
    std::lock_guard<std::mutex> guard(state.lock);
    return state.calls;
}

unsigned closes() {
    std::lock_guard<std::mutex> guard(state.lock);
    return state.closes;
}

RecordedCall only_call() {
    std::vector<RecordedCall> all = calls();
    EXPECT_EQ(all.size(), 1u) << "expected exactly one device-control call";
    return all.empty() ? RecordedCall{} : all.front();
}

void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
    }
}

void put16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    bytes.at(offset) = static_cast<unsigned char>(value);
    bytes.at(offset + 1) = static_cast<unsigned char>(value >> 8);
}

void put_chars(Bytes& bytes, std::size_t offset, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes.at(offset + i) = static_cast<unsigned char>(text[i]);
    }
}

std::uint32_t get32(const Bytes& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | bytes.at(offset + i);
    }
    return value;
}

Bytes selector(std::uint32_t id, const std::string& name) {
    Bytes bytes(85, 0);
    put32(bytes, 0, id);
    put_chars(bytes, 4, name);
    return bytes;
}

std::string chars(std::size_t n, char c) { return std::string(n, c); }

std::uint32_t address_of(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace fakes
