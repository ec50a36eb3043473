// The system-log payload: random tags, texts, severities, times and process
// ids for every facility value. The payload must be terminated within its
// buffer, its length must be the one returned, and it must be the classic
// "<pri>Mmm dd hh:mm:ss tag[pid]: text" line, or a prefix of it when the
// tag and text do not fit.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "fuzz/fuzz_check.h"
#include "support/syslog.h"

namespace {

constexpr int FACILITY_VALUES[] = {24, 8, 32, 128, 136, 144, 152, 160, 168, 176, 184};

std::string take_text(fuzz::Input& in) {
    const unsigned char* bytes = nullptr;
    const std::size_t n = fuzz::take_bytes(in, fuzz::take_u16(in) % 1400, &bytes);
    std::string text(reinterpret_cast<const char*>(bytes), n);
    return text.c_str();
}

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
    const std::string tag = take_text(in);
    const std::string text = take_text(in);

    fuzz::Guarded out = fuzz::guarded_alloc(support::SYSLOG_BUFFER_SIZE, 0x5a);
    const std::size_t length = support::syslog_format(reinterpret_cast<char*>(out.data), facility_value, severity,
                                                      tag.c_str(), text.c_str(), when, pid);
    FUZZ_CHECK(fuzz::guards_intact(out));
    const void* end = std::memchr(out.data, '\0', out.size);
    FUZZ_CHECK(end != nullptr);
    FUZZ_CHECK(length == static_cast<std::size_t>(static_cast<const unsigned char*>(end) - out.data));
    const std::string payload(reinterpret_cast<const char*>(out.data), length);
    fuzz::guarded_free(out);

    char stamp[64];
    const std::time_t t = when;
    struct tm broken;
    FUZZ_CHECK(localtime_r(&t, &broken) != nullptr);
    std::strftime(stamp, sizeof stamp, "%b %d %T ", &broken);
    const std::string full = "<" + std::to_string(facility_value + (severity & 7)) + ">" + stamp +
                             tag_text(tag) + "[" + std::to_string(pid) + "]: " + text;
    FUZZ_CHECK(full.compare(0, payload.size(), payload) == 0);
    FUZZ_CHECK(full.size() > support::SYSLOG_BUFFER_SIZE - 1 || payload == full);
    return 0;
}
