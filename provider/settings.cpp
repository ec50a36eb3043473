// SPDX-License-Identifier: ISC
#include "settings.h"

#include <stdio.h>
#include <string.h>

#include <openssl/params.h>

namespace provider {

bool parse_timeout(const char* text, int* msec) {
    long seconds = 0;
    if (*text == '\0') {
        return false;
    }
    for (const char* c = text; *c != '\0'; c++) {
        // Past the bound no digit can bring it back, and the sum stays small.
        if (*c < '0' || *c > '9' || seconds > MAX_TIMEOUT_SECONDS) {
            return false;
        }
        seconds = seconds * 10 + (*c - '0');
    }
    if (seconds < MIN_TIMEOUT_SECONDS || seconds > MAX_TIMEOUT_SECONDS) {
        return false;
    }
    *msec = static_cast<int>(seconds * 1000);
    return true;
}

bool read_settings(const OSSL_CORE_HANDLE* handle, OSSL_FUNC_core_get_params_fn* get_params,
                   Settings* settings, char* refusal, size_t size) {
    const char* program = nullptr;
    const char* timeout = nullptr;
    refusal[0] = '\0';
    OSSL_PARAM wanted[] = {
        OSSL_PARAM_utf8_ptr("program", &program, 0),
        OSSL_PARAM_utf8_ptr("timeout", &timeout, 0),
        OSSL_PARAM_END,
    };
    if (get_params != nullptr && !get_params(handle, wanted)) {
        snprintf(refusal, size, "the core gave no settings");
        return false;
    }
    if (program == nullptr) {
        program = SEEDWELL_PROGRAM_PATH;
    }
    // The helper is started by its path, never searched for.
    if (program[0] != '/') {
        snprintf(refusal, size, "program = %s: not an absolute path", program);
        return false;
    }
    const size_t length = strlen(program);
    if (length >= sizeof settings->program) {
        // Its first part names it; the whole would not fit a message.
        snprintf(refusal, size, "program = %.200s: longer than a path may be", program);
        return false;
    }
    settings->timeout_msec = DEFAULT_TIMEOUT_SECONDS * 1000;
    if (timeout != nullptr && !parse_timeout(timeout, &settings->timeout_msec)) {
        snprintf(refusal, size, "timeout = %s: not a number of seconds (%d to %d)", timeout,
                 MIN_TIMEOUT_SECONDS, MAX_TIMEOUT_SECONDS);
        return false;
    }
    memcpy(settings->program, program, length + 1);
    return true;
}

}  // namespace provider
