// SPDX-License-Identifier: ISC
// The system-log payload: random tags, texts, severities, times and process
// ids for every facility value. The payload must be terminated within its
// buffer, its length must be the one returned, and it must be the classic
// "<pri>Mmm dd hh:mm:ss tag[pid]: text" line; one that does not fit fills
// the buffer, keeps the process id whole and loses the end of the tag, then
// the end of the text.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "fuzz_check.h"
#include "support/syslog.h"

namespace {

constexpr int FACILITY_VALUES[] = {24, 8, 32, 128, 136, 144, 152, 160, 168, 176, 184};

// The base name of tag, cut before its last dot.
std::string tag_text(const std::string& tag) {
    const std::size_t separator = tag.find_last_of("/\\");
    std::string base = separator == std::string::npos ? tag : tag.substr(separator + 1);
    const std::size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const int facility_value = FACILITY_VALUES[fuzz::take_byte(in) % 11];
    const int severity = static_cast<int>(fuzz::take_u32(in));
    const long when = static_cast<long>(static_cast<std::int32_t>(fuzz::take_u32(in)));
    const int pid = static_cast<int>(fuzz::take_u32(in));
    const std::string tag = fuzz::take_string(in, 1400).c_str();
    const std::string text = fuzz::take_string(in, 1400).c_str();

    fuzz::Guarded out = fuzz::guarded_alloc(support::SYSLOG_BUFFER_SIZE, 0x5a);
    const std::size_t length =
        support::syslog_format(reinterpret_cast<char*>(out.data), facility_value, severity,
                               tag.c_str(), text.c_str(), when, pid);
    FUZZ_CHECK(fuzz::guards_intact(out));
    const void* end = std::memchr(out.data, '\0', out.size);
    FUZZ_CHECK(end != nullptr);
    FUZZ_CHECK(length ==
               static_cast<std::size_t>(static_cast<const unsigned char*>(end) - out.data));
    const std::string payload(reinterpret_cast<const char*>(out.data), length);
    fuzz::guarded_free(out);

    char stamp[64];
    const std::time_t t = when;
    struct tm broken;
    FUZZ_CHECK(localtime_r(&t, &broken) != nullptr);
    std::strftime(stamp, sizeof stamp, "%b %d %T ", &broken);
    const std::string head = "<" + std::to_string(facility_value + (severity & 7)) + ">" + stamp;
    const std::string tag_part = tag_text(tag);
    const std::string pid_part = "[" + std::to_string(pid) + "]: ";
    const std::string full = head + tag_part + pid_part + text;
    if (full.size() <= support::SYSLOG_BUFFER_SIZE - 1) {
        FUZZ_CHECK(payload == full);
        return 0;
    }
    // Cut to fill the buffer: the process id stays whole, the tag loses its
    // end first, then the text.
    FUZZ_CHECK(payload.size() == support::SYSLOG_BUFFER_SIZE - 1);
    FUZZ_CHECK(payload.compare(0, head.size(), head) == 0);
    const std::size_t kept_tag = payload.size() - head.size() - pid_part.size() < tag_part.size()
                                     ? payload.size() - head.size() - pid_part.size()
                                     : tag_part.size();
    const std::string expected_start = head + tag_part.substr(0, kept_tag) + pid_part;
    FUZZ_CHECK(payload.compare(0, expected_start.size(), expected_start) == 0);
    FUZZ_CHECK(text.compare(0, payload.size() - expected_start.size(), payload,
                            expected_start.size()) == 0);
    return 0;
}
