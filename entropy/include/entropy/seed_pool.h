// SPDX-License-Identifier: ISC
// The entropy helper's seed pool, the generator's seed source. OpenSSL 3
// takes the bytes of RAND_add as additional input and ignores their credit,
// so until the primary generator is made, every stir goes into the pool
// with its credit; the generator is then made from the pool, which hands it
// its conditioned bytes with the credited entropy. The pool is offered by a
// provider built into the program and selected by name, so that no
// configuration can seed the program from another source, least of all from
// the installable provider module that runs this program.
#pragma once

#include <cstddef>

namespace entropy {

// The built-in provider and the pool it offers as a seed source.
inline constexpr char SEED_POOL_PROVIDER[] = "seedwell-pool";
inline constexpr char SEED_POOL_NAME[] = "SEEDWELL-POOL";

// The most that one seed of the pool holds: one SHA-512 block.
inline constexpr std::size_t SEED_POOL_BYTES = 64;

// Adds the provider to OpenSSL's default library context and makes its
// pool the generator's seed source there, in place of whatever the
// configuration named. Call once OpenSSL has read its configuration and
// before anything uses the generator. Returns false when OpenSSL refused,
// for instance because the generator had already been made.
[[nodiscard]] bool select_seed_source();

// Hands length bytes to the generator with credit bytes of entropy: into the
// pool while the generator is still to be made from it, otherwise straight
// to RAND_add as additional input. In the pool a credit counts for at most
// length bytes, and one below 0 or NaN for none.
void stir(const void* buffer, int length, double credit);

// Makes the primary generator, from the pool once it is selected.
// Returns false when the generator could not be made: the pool's credits,
// with OpenSSL's system source where it works, fall short of its strength.
[[nodiscard]] bool instantiate_generator();

// What the pool has handed to the generator so far.
struct SeedReport {
    int seeds = 0;               // seeds handed out
    double entropy = 0.0;        // bytes of entropy they held, in sum
    bool system_source = false;  // OpenSSL's system source took part
    double pooled = 0.0;         // bytes of entropy stirred in and not yet handed out
};
SeedReport seed_report();

}  // namespace entropy
