// SPDX-License-Identifier: ISC
// POSIX-shaped file calls on Unix paths: the path goes through the path map,
// the platform call gets the mapped path, and its result and errno come back
// untouched. A mapped path too long for its buffer fails with ENAMETOOLONG.
#pragma once

#include <cstdio>
#include <sys/stat.h>

namespace portability {

[[nodiscard]] int unix_stat(const char* path, struct stat* st);
int unix_open(const char* path, int flags, ...);
[[nodiscard]] std::FILE* unix_fopen(const char* path, const char* mode);

// mkdir and open on a path that map_unix_path_checked has already mapped,
// for a caller that maps a Unix path once and makes all its calls on that
// one result. Results and errno as the platform's calls give them.
[[nodiscard]] int mapped_mkdir(const char* mapped, mode_t mode);
[[nodiscard]] int mapped_open(const char* mapped, int flags, mode_t mode = 0);

// A pipe with a 16384-byte buffer, or the host's size where the host will
// not set that one: fds[0] reads, fds[1] writes, both close-on-exec. Only
// the read end is non-blocking, since the write end is shared with the child
// that it is handed to. Returns 0, or -1 with errno.
int unix_pipe(int fds[2]);

// Replaces the trailing X characters of tmpl (not mapped) with letters and
// digits from the host's random source and creates that file exclusively,
// mode 0600 less the creation mask, write-only and close-on-exec. Returns
// the descriptor, or -1 with errno (ENOENT when no free name was found) and
// tmpl unchanged.
[[nodiscard]] int unix_mkstemp(char* tmpl);

// unix_mkstemp with tmpl naming the file within the open directory dir, so
// that the file lands in that directory whatever its path has come to name.
[[nodiscard]] int unix_mkstempat(int dir, char* tmpl);

// True when name is one that unix_mkstemp may make of tmpl: the same text,
// but for tmpl's trailing X characters, each of which became one of the
// letters and digits that it puts there.
[[nodiscard]] bool unix_mkstemp_name(const char* name, const char* tmpl);

}  // namespace portability
