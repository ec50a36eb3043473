// SPDX-License-Identifier: ISC
// getuid and getpwuid against a "KELMDD$" that answers the account query
// with random results and random texts in every field, up to the full width
// of the field with no NUL, and against no driver at all with random USER,
// HOME and COMSPEC. The record must hold each text cut to its buffer and
// terminated, the driver's texts as sent, the shell cut at its first blank
// outside double quotes, and never a password.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "kelmdd/records.h"
#include "os2emu/devices.h"
#include "portability/user_db.h"
#include "wardlex.h"

namespace {

// The account record's text fields: offset and width, the NUL's byte
// included.
struct Field {
    std::size_t offset;
    std::size_t width;
};
constexpr Field NAME = {kelmdd::ACCOUNT_NAME, kelmdd::NAME_CHARS + 1};
constexpr Field COMMENT = {kelmdd::ACCOUNT_COMMENT, kelmdd::TEXT_CHARS + 1};
constexpr Field HOME_DIR = {kelmdd::ACCOUNT_HOME_DIR, kelmdd::PATH_CHARS + 1};
constexpr Field COMMAND = {kelmdd::ACCOUNT_COMMAND, kelmdd::COMMAND_CHARS + 1};
constexpr Field SHELL = {kelmdd::ACCOUNT_SHELL, kelmdd::COMMAND_CHARS + 1};

struct Answer {
    bool present;
    APIRET query_result;
    APIRET pid_result;
    std::uint32_t uid;
    unsigned char account[kelmdd::ACCOUNT_SIZE];
};

Answer answer;

APIRET open_driver(void*, PCSZ, ULONG, ULONG, ULONG, ULONG, PEAOP2) {
    return answer.present ? NO_ERROR : 110;
}

APIRET answer_request(void*, ULONG, ULONG function, PVOID, ULONG, PULONG, PVOID pData,
                      ULONG cbDataLenMax, PULONG) {
    if (function == kelmdd::REQ_QUERY_BY_PID && pData != nullptr &&
        cbDataLenMax >= kelmdd::NUMBER_SIZE) {
        std::memcpy(pData, &answer.uid, kelmdd::NUMBER_SIZE);
        return answer.pid_result;
    }
    if (function == kelmdd::REQ_USER_QUERY && pData != nullptr &&
        cbDataLenMax == sizeof(kelmdd::TransferDescriptor)) {
        kelmdd::TransferDescriptor reply;
        std::memcpy(&reply, pData, sizeof reply);
        if (reply.address != 0) {
            std::memcpy(reinterpret_cast<void*>(reply.address), answer.account,
                        reply.length < kelmdd::ACCOUNT_SIZE ? reply.length : kelmdd::ACCOUNT_SIZE);
        }
        return answer.query_result;
    }
    return 0xff13;
}

// The text a field holds as the library reads it: up to its first NUL, at
// most chars characters.
std::string field_text(const Field& field, std::size_t chars) {
    const char* start = reinterpret_cast<const char*>(answer.account + field.offset);
    std::size_t n = 0;
    while (n < chars && n < field.width && start[n] != '\0') {
        ++n;
    }
    return std::string(start, n);
}

// The shell as getpwuid must give it: cut at the first blank outside quotes.
std::string cut_at_unquoted_blank(const std::string& shell) {
    bool quoted = false;
    for (std::size_t i = 0; i < shell.size(); ++i) {
        if (shell[i] == '"') {
            quoted = !quoted;
        } else if (shell[i] == ' ' && !quoted) {
            return shell.substr(0, i);
        }
    }
    return shell;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    os2emu::Device device{};
    device.open = open_driver;
    device.ioctl = answer_request;
    if (!os2emu::install_device(kelmdd::DRIVER_NAME, device)) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const unsigned control = fuzz::take_byte(in);
    answer.present = (control & 1) != 0;
    answer.query_result =
        (control & 2) ? (control & 4 ? 0xff00u | fuzz::take_byte(in) : fuzz::take_byte(in)) : 0;
    answer.pid_result = (control & 8) ? 5 : 0;
    answer.uid = fuzz::take_u32(in);
    std::memset(answer.account, 0, sizeof answer.account);
    std::memcpy(answer.account + kelmdd::ACCOUNT_UID, &answer.uid, kelmdd::NUMBER_SIZE);
    for (const Field& field : {NAME, COMMENT, HOME_DIR, COMMAND, SHELL}) {
        const std::string text = fuzz::take_string(in, field.width + 1);
        std::memcpy(answer.account + field.offset, text.data(), text.size());
    }
    static fuzz::VariableSlot variables[] = {{"USER", {}}, {"HOME", {}}, {"COMSPEC", {}}};
    std::string env_values[3];
    for (int i = 0; i < 3; ++i) {
        env_values[i] = fuzz::take_string(in, 701).c_str();
        fuzz::set_variable(variables[i], (control & (16 << i)) ? env_values[i].c_str() : nullptr);
    }

    const uid_t uid = portability::getuid();
    if (!answer.present) {
        FUZZ_CHECK(uid == 0);
    }
    struct passwd* pw = portability::getpwuid(uid);
    // A driver that itself answers 2 passes for a missing one: 2 is the
    // library's word for an unreachable driver.
    const bool answers_as_absent = !answer.present || answer.query_result == ERROR_FILE_NOT_FOUND;
    if (!answers_as_absent && answer.query_result != NO_ERROR) {
        FUZZ_CHECK(pw == nullptr);
        return 0;
    }
    FUZZ_CHECK(pw != nullptr);
    FUZZ_CHECK(std::strcmp(pw->pw_passwd, "***") == 0);
    FUZZ_CHECK(std::strlen(pw->pw_name) <= 80 && std::strlen(pw->pw_dir) <= 260 &&
               std::strlen(pw->pw_gecos) <= 2048 && std::strlen(pw->pw_shell) <= 520);
    std::string shell;
    if (!answers_as_absent) {
        FUZZ_CHECK(pw->pw_name == field_text(NAME, 80));
        FUZZ_CHECK(pw->pw_gecos == field_text(COMMENT, 2048));
        FUZZ_CHECK(pw->pw_dir == field_text(HOME_DIR, 260));
        shell = field_text(SHELL, 520);
        if (shell.empty()) {
            shell = field_text(COMMAND, 520);
        }
    } else {
        FUZZ_CHECK(pw->pw_uid == 0 && pw->pw_gid == 0);
        FUZZ_CHECK(pw->pw_name == ((control & 16) ? env_values[0].substr(0, 80) : "root"));
        FUZZ_CHECK(pw->pw_dir == ((control & 32) ? env_values[1].substr(0, 260) : "/"));
        shell = (control & 64) ? env_values[2].substr(0, 520) : "cmd.exe";
    }
    FUZZ_CHECK(pw->pw_shell == cut_at_unquoted_blank(shell));
    return 0;
}
