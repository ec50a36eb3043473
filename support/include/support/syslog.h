// SPDX-License-Identifier: ISC
// System-log client: one UDP datagram per message to the local daemon.
#pragma once

#include <cstddef>

namespace support {

inline constexpr std::size_t SYSLOG_BUFFER_SIZE = 1024;

// Builds the payload "<pri>Mmm dd hh:mm:ss tag[pid]: text" for the given
// local time and process id into out (SYSLOG_BUFFER_SIZE bytes, always
// terminated); the end of the tag, then of the text, gives way when it does
// not fit, the process id never. Returns the payload length.
std::size_t syslog_format(char* out, int facility_value, int severity, const char* tag,
                          const char* text, long when, int pid);

// Sends one message to 127.0.0.1 port 514 on a socket of its own and closes
// it again. Every failure is silent.
void syslog_send(int facility_value, int severity, const char* tag, const char* text);

}  // namespace support
