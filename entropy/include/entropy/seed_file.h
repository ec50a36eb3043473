// SPDX-License-Identifier: ISC
// The seed file ".zel/prng_seed" in the home directory: 1024 bytes carried
// from one run to the next. The seed's directory is mapped onto the host
// once, opened without following a link and checked; every later call works
// relative to that open directory, so nothing done after the check can go
// through another path. Messages name the paths as the home gives them.
#pragma once

namespace entropy {

inline constexpr int SEED_FILE_SIZE = 1024;

// The seed lives in the home of the identity that the process writes as,
// its effective user, and its directory and file must belong to that
// identity; in secure-execution mode that is not the caller.
//
// Faults that keep the seed from being loaded or kept (no password entry,
// a home too long for the names, a seed path that is not a regular file or
// cannot be opened, a directory that cannot be made, a failed write, flush
// or rename) end a run of its own with the message. In a run that the
// provider module started as its helper (sys::started_by_provider) each is
// said at the default level instead, and the run goes on without the seed:
// nothing is loaded, or the old seed stays whole and the temporary file is
// removed. A generator that refuses the seed's bytes is fatal in every run.

// 1 when name within the open directory dir (or AT_FDCWD) is a regular file,
// private to its owner (no bit of 0177) and owned by the identity that the
// process writes as; 0 otherwise, path naming it in the warning. A link is
// not followed: it and every other type but a regular file are a fault,
// which gives -1 where the run goes on.
[[nodiscard]] int check_seed_file(int dir, const char* name, const char* path);

// Stirs the seed file in with credit 0.0 when its directory and the file,
// opened without blocking, pass their checks. A seed directory that exists
// and cannot be used is reported at the default level.
void load_seed_file();

// Replaces the seed file with 1024 new generator bytes, through a temporary
// file made in the checked seed directory, flushed to disk and renamed over
// the seed there. The directory is made mode 0700 whatever the creation
// mask; one that cannot be used is reported at the default level and no seed
// is written. A failed write, flush or rename removes the temporary file
// first; the old seed file stays. A run that leaves the seed as it was says
// so at the default level, naming the seed file (and the cause, where no
// other message at that level gave it). An ending signal
// (process_policy.h) is held back from the temporary file's making to the
// rename, so that it ends the run with the new seed in place and no
// temporary file left. A home too long for the temporary name is refused
// before anything is made. Temporary seeds that killed runs left in the
// directory (its own regular files of the temporary name's form, not written
// for a minute) are removed first, said at -vv.
void save_seed_file();

}  // namespace entropy
