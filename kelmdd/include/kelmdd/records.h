// SPDX-License-Identifier: ISC
// The security driver's vocabulary: device, category, request codes and the
// byte layouts of every request and reply record, with the helpers that read
// and write them. The records have fields at unaligned offsets, so they live
// in byte buffers and are only ever touched through these helpers and the
// named offsets. Header-only, so that anything speaking to the library from
// the driver's side uses the very same definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelmdd {

static_assert(sizeof(void*) == 4, "driver records carry 32-bit flat addresses");

constexpr char DRIVER_NAME[] = "KELMDD$";
constexpr std::uint32_t DRIVER_CATEGORY = 204;

// Request codes: the device-control function of each request.
constexpr std::uint32_t REQ_CHECK_ACTION = 3;
constexpr std::uint32_t REQ_CHECK_KILL = 4;
constexpr std::uint32_t REQ_QUERY_BY_PID = 7;
constexpr std::uint32_t REQ_QUERY_PIDS = 9;
constexpr std::uint32_t REQ_KILL_PROCESS = 10;
constexpr std::uint32_t REQ_QUERY_SESSMAN = 11;
constexpr std::uint32_t REQ_UNSET_EFFECTIVE_USER = 12;
constexpr std::uint32_t REQ_USER_CHANGE = 128;
constexpr std::uint32_t REQ_USER_ADD = 129;
constexpr std::uint32_t REQ_USER_DEL = 130;
constexpr std::uint32_t REQ_USER_REGISTER = 131;
constexpr std::uint32_t REQ_USER_LIST = 132;
constexpr std::uint32_t REQ_ACL_UPDATE = 133;
constexpr std::uint32_t REQ_USER_UPDATE = 134;
constexpr std::uint32_t REQ_ACL_QUERY = 135;
constexpr std::uint32_t REQ_ACL_ADD = 136;
constexpr std::uint32_t REQ_ACL_SET = 137;
constexpr std::uint32_t REQ_ACL_LIST = 138;
constexpr std::uint32_t REQ_GET_ACTION = 160;
constexpr std::uint32_t REQ_USER_QUERY = 161;

// A result of this value or above is the driver's own: its low byte is a
// device-driver status code.
constexpr std::uint32_t DRIVER_ERROR_BASE = 0xFF00;
constexpr std::uint32_t DRIVER_STATUS_WRITE_PROTECT = 0x00;
constexpr std::uint32_t DRIVER_STATUS_UNKNOWN_UNIT = 0x01;
constexpr std::uint32_t DRIVER_STATUS_UNKNOWN_COMMAND = 0x03;
constexpr std::uint32_t DRIVER_STATUS_BAD_LENGTH = 0x05;
constexpr std::uint32_t DRIVER_STATUS_SECTOR_NOT_FOUND = 0x08;
constexpr std::uint32_t DRIVER_STATUS_OUT_OF_PAPER = 0x09;
constexpr std::uint32_t DRIVER_STATUS_GENERAL_FAILURE = 0x0C;
constexpr std::uint32_t DRIVER_STATUS_INVALID_PARAMETER = 0x13;

// Characters a text field holds; the field is one byte wider for its NUL.
constexpr std::size_t NAME_CHARS = 80;
constexpr std::size_t PATH_CHARS = 260;
constexpr std::size_t COMMAND_CHARS = 520;
constexpr std::size_t TEXT_CHARS = 2048;

// The two 12-byte blocks of a described request: the parameter packet points
// at the request record, the data packet at the reply buffer. All fields are
// aligned, so this record is a plain struct.
struct TransferDescriptor {
    std::uint32_t length;
    std::uint32_t needed;
    std::uint32_t address;
};
static_assert(sizeof(TransferDescriptor) == 12);
static_assert(offsetof(TransferDescriptor, length) == 0);
static_assert(offsetof(TransferDescriptor, needed) == 4);
static_assert(offsetof(TransferDescriptor, address) == 8);

// UserSelector: names a user or an access list.
constexpr std::size_t SELECTOR_ID = 0;
constexpr std::size_t SELECTOR_NAME = 4;
constexpr std::size_t SELECTOR_SIZE = 85;
static_assert(SELECTOR_SIZE == SELECTOR_NAME + NAME_CHARS + 1);

// UserAccountRecord: request of add and change, reply of the account query.
constexpr std::size_t ACCOUNT_UID = 0;
constexpr std::size_t ACCOUNT_GID = 4;
constexpr std::size_t ACCOUNT_NAME = 8;
constexpr std::size_t ACCOUNT_PASSWORD = 89;
constexpr std::size_t ACCOUNT_COMMENT = 170;
constexpr std::size_t ACCOUNT_HOME_DIR = 2219;
constexpr std::size_t ACCOUNT_COMMAND = 2480;
constexpr std::size_t ACCOUNT_SHELL = 3001;
constexpr std::size_t ACCOUNT_EXTRA = 3522;
constexpr std::size_t ACCOUNT_SIZE = 5571;
static_assert(ACCOUNT_PASSWORD == ACCOUNT_NAME + NAME_CHARS + 1);
static_assert(ACCOUNT_COMMENT == ACCOUNT_PASSWORD + NAME_CHARS + 1);
static_assert(ACCOUNT_HOME_DIR == ACCOUNT_COMMENT + TEXT_CHARS + 1);
static_assert(ACCOUNT_COMMAND == ACCOUNT_HOME_DIR + PATH_CHARS + 1);
static_assert(ACCOUNT_SHELL == ACCOUNT_COMMAND + COMMAND_CHARS + 1);
static_assert(ACCOUNT_EXTRA == ACCOUNT_SHELL + COMMAND_CHARS + 1);
static_assert(ACCOUNT_SIZE == ACCOUNT_EXTRA + TEXT_CHARS + 1);

// UserRegisterRequest: 128 16-bit group ids, their count, the caller's value,
// name and password.
constexpr std::size_t REGISTER_GROUP_IDS = 0;
constexpr std::uint32_t REGISTER_MAX_GROUPS = 128;
constexpr std::size_t REGISTER_GROUP_COUNT = 256;
constexpr std::size_t REGISTER_VALUE = 260;
constexpr std::size_t REGISTER_NAME = 264;
constexpr std::size_t REGISTER_PASSWORD = 345;
constexpr std::size_t REGISTER_REQUEST_SIZE = 426;
static_assert(REGISTER_GROUP_COUNT == REGISTER_GROUP_IDS + 2 * REGISTER_MAX_GROUPS);
static_assert(REGISTER_PASSWORD == REGISTER_NAME + NAME_CHARS + 1);
static_assert(REGISTER_REQUEST_SIZE == REGISTER_PASSWORD + NAME_CHARS + 1);

// UserRegisterReply.
constexpr std::size_t REGISTERED_UID = 0;
constexpr std::size_t REGISTERED_HOME_DIR = 4;
constexpr std::size_t REGISTERED_COMMAND = 265;
constexpr std::size_t REGISTERED_SHELL = 786;
constexpr std::size_t REGISTER_REPLY_SIZE = 1307;
static_assert(REGISTERED_COMMAND == REGISTERED_HOME_DIR + PATH_CHARS + 1);
static_assert(REGISTERED_SHELL == REGISTERED_COMMAND + COMMAND_CHARS + 1);
static_assert(REGISTER_REPLY_SIZE == REGISTERED_SHELL + COMMAND_CHARS + 1);

// PidBitmapReply: a leading value, then bit p % 8 of byte p / 8 for process p.
constexpr std::size_t PIDS_VALUE = 0;
constexpr std::size_t PIDS_BITMAP = 4;
constexpr std::size_t PIDS_BITMAP_BYTES = 8192;
constexpr std::size_t PIDS_REPLY_SIZE = 8196;
static_assert(PIDS_REPLY_SIZE == PIDS_BITMAP + PIDS_BITMAP_BYTES);

// AclBlock: a UserSelector head followed by the caller's entries.
constexpr std::size_t ACL_ID = 0;
constexpr std::size_t ACL_NAME = 4;
constexpr std::size_t ACL_ENTRIES = 85;
static_assert(ACL_ENTRIES == ACL_NAME + NAME_CHARS + 1);
static_assert(ACL_ID == SELECTOR_ID && ACL_NAME == SELECTOR_NAME && ACL_ENTRIES == SELECTOR_SIZE);

// ActionCheckRecord.
constexpr std::size_t CHECK_PARAM1 = 0;
constexpr std::size_t CHECK_PARAM2 = 4;
constexpr std::size_t CHECK_PARAM3 = 8;
constexpr std::size_t CHECK_PATH = 12;
constexpr std::size_t CHECK_ACTION_SIZE = 273;
static_assert(CHECK_ACTION_SIZE == CHECK_PATH + PATH_CHARS + 1);

// KillCheckRecord: the three values in the order given, where the action
// check has them.
constexpr std::size_t KILL_CHECK_SIZE = 12;
static_assert(KILL_CHECK_SIZE == CHECK_PARAM3 + 4);

// ActionRequest.
constexpr std::size_t ACTION_ID = 0;
constexpr std::size_t ACTION_NAME = 4;
constexpr std::size_t ACTION_RESERVED = 85;
constexpr std::size_t ACTION_PATH = 89;
constexpr std::size_t ACTION_VALUE = 350;
constexpr std::size_t ACTION_REQUEST_SIZE = 354;
static_assert(ACTION_RESERVED == ACTION_NAME + NAME_CHARS + 1);
static_assert(ACTION_PATH == ACTION_RESERVED + 4);
static_assert(ACTION_VALUE == ACTION_PATH + PATH_CHARS + 1);
static_assert(ACTION_REQUEST_SIZE == ACTION_VALUE + 4);
static_assert(ACTION_ID == SELECTOR_ID && ACTION_NAME == SELECTOR_NAME &&
              ACTION_RESERVED == SELECTOR_SIZE);

// Requests and replies that are a single 32-bit number: a process id, a list
// number, an action value, the session manager's process id.
constexpr std::size_t NUMBER_SIZE = 4;

inline void put_le32(unsigned char* record, std::size_t offset, std::uint32_t value) {
    record[offset] = static_cast<unsigned char>(value);
    record[offset + 1] = static_cast<unsigned char>(value >> 8);
    record[offset + 2] = static_cast<unsigned char>(value >> 16);
    record[offset + 3] = static_cast<unsigned char>(value >> 24);
}

[[nodiscard]] inline std::uint32_t get_le32(const unsigned char* record, std::size_t offset) {
    return static_cast<std::uint32_t>(record[offset]) |
           static_cast<std::uint32_t>(record[offset + 1]) << 8 |
           static_cast<std::uint32_t>(record[offset + 2]) << 16 |
           static_cast<std::uint32_t>(record[offset + 3]) << 24;
}

inline void put_le16(unsigned char* record, std::size_t offset, std::uint16_t value) {
    record[offset] = static_cast<unsigned char>(value);
    record[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// Writes the text of a buffer of size bytes (null: none), which need not
// hold a NUL, into the field of chars + 1 bytes at offset: at most
// min(size, chars) characters, never read beyond the buffer, then NUL bytes
// up to the field's end, so the field always ends in a NUL. A longer text is
// cut.
inline void put_text_from(unsigned char* record, std::size_t offset, std::size_t chars,
                          const char* text, std::size_t size) {
    std::size_t length = 0;
    if (text != nullptr) {
        length = ::strnlen(text, size < chars ? size : chars);
        std::memcpy(record + offset, text, length);
    }
    std::memset(record + offset + length, 0, chars + 1 - length);
}

// Writes the NUL-terminated text (null: none) into the field of chars + 1
// bytes at offset, as put_text_from does: cut to chars characters.
inline void put_text(unsigned char* record, std::size_t offset, std::size_t chars,
                     const char* text) {
    put_text_from(record, offset, chars, text, chars);
}

// Writes a UserSelector at record, or the selector head of an access-list
// block or action request: the id, then the name (null: none) as put_text
// writes it. Every one of the SELECTOR_SIZE bytes is written.
inline void put_selector(unsigned char* record, long id, const char* name) {
    put_le32(record, SELECTOR_ID, static_cast<std::uint32_t>(id));
    put_text(record, SELECTOR_NAME, NAME_CHARS, name);
}

// The length of the text in the field at offset, at most chars: a field that
// lacks its NUL still ends where the field does.
[[nodiscard]] inline std::size_t text_length(const unsigned char* record, std::size_t offset,
                                             std::size_t chars) {
    return ::strnlen(reinterpret_cast<const char*>(record + offset), chars);
}

// Copies the text of the field at offset into the caller's buffer of size
// bytes: a shorter text is NUL-padded to size, a text of size characters or
// more fills the buffer with no NUL. A size of 0 writes nothing.
inline void get_text(char* buffer, std::size_t size, const unsigned char* record,
                     std::size_t offset, std::size_t chars) {
    std::size_t length = text_length(record, offset, chars);
    if (length > size) {
        length = size;
    }
    std::memcpy(buffer, record + offset, length);
    std::memset(buffer + length, 0, size - length);
}

// Overwrites size bytes at block with zeros in a way the compiler may not
// drop, even when the block is released or goes out of scope right after.
inline void wipe(void* block, std::size_t size) { ::explicit_bzero(block, size); }

}  // namespace kelmdd
