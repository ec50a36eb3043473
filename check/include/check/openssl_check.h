// SPDX-License-Identifier: ISC
// What an OpenSSL program of this host gets from its configuration: one draw
// through the configuration that every such program reads, in a library
// context of its own, and what the seedwell provider module then says of
// itself (whether its settings hold, and which path served the seed).
#pragma once

#include <cstdio>

namespace check {

// Loads the configuration that OpenSSL programs read (OPENSSL_CONF, else
// OpenSSL's own default file) into a fresh library context, draws 32 bytes
// from its generator, and writes to out the configuration's name, what the
// provider module reports and which seed source served. OpenSSL's errors,
// when the load or the draw fails, go to standard error. Returns 0 when the
// provider is active and served the draw (from the host's system source or
// a run of seedwell), 1 otherwise: the configuration could not be loaded,
// the module is not loaded or its settings were refused, the random section
// does not name its seed source, or the draw failed.
int check_openssl_seeding(std::FILE* out);

}  // namespace check
