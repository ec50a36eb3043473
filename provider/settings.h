// SPDX-License-Identifier: ISC
// The texts of the provider's configuration section, read into settings.
// Apart from the module's entry point, so that they can be tried on any
// text without a library context.
#pragma once

namespace provider {

// The timeout setting: whole seconds from 1 to an hour, digits only. Sets
// *msec and returns true for such a text; returns false, *msec untouched,
// for any other.
bool parse_timeout(const char* text, int* msec);

}  // namespace provider
