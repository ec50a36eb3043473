// SPDX-License-Identifier: ISC
// The provider's configuration section: its texts, read through the core
// and checked. Apart from the module's entry point, so that the parsers can
// be tried on any text without a library context.
#pragma once

#include <limits.h>
#include <stddef.h>

#include <openssl/core.h>
#include <openssl/core_dispatch.h>

namespace provider {

// "timeout =": whole seconds within these bounds, and the bound on a run
// where the section sets none.
inline constexpr int MIN_TIMEOUT_SECONDS = 1;
inline constexpr int MAX_TIMEOUT_SECONDS = 3600;
inline constexpr int DEFAULT_TIMEOUT_SECONDS = 10;

struct Settings {
    char program[PATH_MAX];  // absolute path of the helper ("program =")
    int timeout_msec;        // bound on one run of it ("timeout =")
};

// The timeout setting: digits only, naming MIN_TIMEOUT_SECONDS to
// MAX_TIMEOUT_SECONDS. Sets *msec and returns true for such a text; returns
// false, *msec untouched, for any other.
bool parse_timeout(const char* text, int* msec);

// Reads "program" and "timeout" from the provider's section through the
// core's get_params (none: the defaults hold). Returns true with *settings
// filled and refusal empty. Returns false with the reason in refusal,
// terminated and cut to size bytes, when the core gave no settings or a
// setting is refused: a program that is not an absolute path or longer than
// a path may be, a timeout that parse_timeout refuses.
bool read_settings(const OSSL_CORE_HANDLE* handle, OSSL_FUNC_core_get_params_fn* get_params,
                   Settings* settings, char* refusal, size_t size);

}  // namespace provider
