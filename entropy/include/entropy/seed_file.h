// SPDX-License-Identifier: ISC
// The seed file ".zel/prng_seed" in the home directory: 1024 bytes carried
// from one run to the next.
#pragma once

namespace entropy {

inline constexpr int SEED_FILE_SIZE = 1024;

// 1 when the file at path is a regular file, private to its owner (no bit
// of 0177) and owned by the current user; 0 otherwise. Another file type is
// fatal.
int check_seed_file(const char* path);

// Stirs the seed file in with credit 0.0 when it passes the check.
void load_seed_file();

// Replaces the seed file with 1024 new generator bytes, through a temporary
// file flushed to disk and renamed over it. A failed write, flush or rename
// removes the temporary file and is fatal; the old seed file stays. A home
// too long for the temporary name is fatal before anything is made.
void save_seed_file();

}  // namespace entropy
