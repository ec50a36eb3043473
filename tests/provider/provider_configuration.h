// SPDX-License-Identifier: ISC
// What the provider's tests hand OpenSSL and seedwell: the configuration
// that selects the provider, and a command file that seeds the generator
// quickly on the simulated host.
#pragma once

#include <string>
#include <vector>

namespace provider_tests {

// The configuration that selects this tree's provider module for every
// draw, with program as its helper; extra lines go into its section.
inline std::string provider_configuration(const std::string& program,
                                          const std::string& extra = "") {
    return "openssl_conf = openssl_init\n"
           "[openssl_init]\n"
           "providers = providers\n"
           "random = random\n"
           "[providers]\n"
           "default = default_provider\n"
           "seedwell = seedwell_provider\n"
           "[default_provider]\n"
           "activate = 1\n"
           "[seedwell_provider]\n"
           "module = " SEEDWELL_PROVIDER_MODULE
           "\n"
           "activate = 1\n"
           "program = " +
           program + "\n" + extra +
           "[random]\n"
           "seed = SEEDWELL\n";
}

// Sixteen cheap commands whose credits (3 bytes each for the 300 bytes of
// a stat line) reach the generator's 32 bytes, so that seedwell seeds on
// the entropy-less host in a few milliseconds.
inline std::vector<std::string> cheap_commands() {
    return std::vector<std::string>(16, "\"cat /proc/self/stat\" /bin/cat 0.01");
}

}  // namespace provider_tests
