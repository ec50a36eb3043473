// SPDX-License-Identifier: ISC
#include "support/syslog.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/path_separator.h"

namespace support {

namespace {

// The C locale's month names, so the time stamp never follows the process
// locale.
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr const char* SYSLOG_ADDRESS = "127.0.0.1";
constexpr unsigned short SYSLOG_PORT = 514;

// Appends at most length bytes of s at out + *used within size, keeping
// room for the terminator.
void append(char* out, std::size_t* used, std::size_t size, const char* s, std::size_t length) {
    const std::size_t room = size - 1 - *used;
    const std::size_t copied = length < room ? length : room;
    std::memcpy(out + *used, s, copied);
    *used += copied;
    out[*used] = '\0';
}

}  // namespace

std::size_t syslog_format(char* out, int facility_value, int severity, const char* tag,
                          const char* text, long when, int pid) {
    constexpr std::size_t size = SYSLOG_BUFFER_SIZE;
    // An int prints in at most 11 characters, so the priority (at most 13),
    // the time stamp (16) and the process id part (at most 15) are always
    // written whole, and the tag's room below never runs short.
    std::size_t used =
        static_cast<std::size_t>(std::snprintf(out, size, "<%d>", facility_value + (severity & 7)));

    const std::time_t seconds = when;
    std::tm local{};
    if (localtime_r(&seconds, &local) != nullptr) {
        used += static_cast<std::size_t>(
            std::snprintf(out + used, size - used, "%s %02d %02d:%02d:%02d ", MONTHS[local.tm_mon],
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec));
    }

    // The tag is the base name of the tag source, cut before its last dot.
    const char* separator = support::last_path_separator(tag);
    const char* base = separator != nullptr ? separator + 1 : tag;
    const char* dot = std::strrchr(base, '.');
    const std::size_t tag_length =
        dot != nullptr ? static_cast<std::size_t>(dot - base) : std::strlen(base);

    // The process id stays whole: a payload that does not fit loses the end
    // of the tag first, then the end of the text.
    char pid_part[24];
    const std::size_t pid_length =
        static_cast<std::size_t>(std::snprintf(pid_part, sizeof pid_part, "[%d]: ", pid));
    const std::size_t tag_room = size - 1 - used - pid_length;
    append(out, &used, size, base, tag_length < tag_room ? tag_length : tag_room);
    append(out, &used, size, pid_part, pid_length);
    append(out, &used, size, text, std::strlen(text));
    return used;
}

void syslog_send(int facility_value, int severity, const char* tag, const char* text) {
    const int socket_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const std::time_t now = std::time(nullptr);
    if (socket_fd < 0) {
        return;
    }
    sockaddr_in destination;
    std::memset(&destination, 0, sizeof destination);
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = ::inet_addr(SYSLOG_ADDRESS);
    destination.sin_port = htons(SYSLOG_PORT);

    char payload[SYSLOG_BUFFER_SIZE];
    const std::size_t length = syslog_format(payload, facility_value, severity, tag, text,
                                             static_cast<long>(now), static_cast<int>(::getpid()));
    ::sendto(socket_fd, payload, length, 0, reinterpret_cast<const sockaddr*>(&destination),
             sizeof destination);
    ::close(socket_fd);
}

}  // namespace support
