// SPDX-License-Identifier: ISC
// System-log client: one UDP datagram per message to the local daemon.
#pragma once

#include <cstddef>

namespace support {

inline constexpr std::size_t SYSLOG_BUFFER_SIZE = 1024;

// The facilities of the system log that seedwell can log to, each as it
// sits in a message's priority: the facility's number times 8.
inline constexpr int SYSLOG_USER = 1 << 3;
inline constexpr int SYSLOG_DAEMON = 3 << 3;
inline constexpr int SYSLOG_AUTH = 4 << 3;
// LOCAL0 to LOCAL7 follow one another.
inline constexpr int syslog_local(int n) { return (16 + n) << 3; }

// The severities that seedwell's levels map to; the priority is the
// facility value plus one of these.
inline constexpr int SYSLOG_CRITICAL = 2;
inline constexpr int SYSLOG_ERROR = 3;
inline constexpr int SYSLOG_INFO = 6;
inline constexpr int SYSLOG_DEBUG = 7;

// Builds the payload "<pri>Mmm dd hh:mm:ss tag[pid]: text" for the given
// local time and process id into out (SYSLOG_BUFFER_SIZE bytes, always
// terminated); the end of the tag, then of the text, gives way when it does
// not fit, the process id never. Returns the payload length.
[[nodiscard]] std::size_t syslog_format(char* out, int facility_value, int severity,
                                        const char* tag, const char* text, long when, int pid);

// Sends one message to 127.0.0.1 port 514 on a socket of its own and closes
// it again. Every failure is silent.
void syslog_send(int facility_value, int severity, const char* tag, const char* text);

}  // namespace support
