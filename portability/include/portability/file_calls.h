// SPDX-License-Identifier: ISC
// POSIX-shaped file calls on Unix paths: the path goes through the path map,
// the platform call gets the mapped path, and its result and errno come back
// untouched. A mapped path too long for its buffer fails with ENAMETOOLONG.
#pragma once

#include <cstdio>
#include <sys/stat.h>

namespace portability {

int unix_stat(const char* path, struct stat* st);
int unix_open(const char* path, int flags, ...);
std::FILE* unix_fopen(const char* path, const char* mode);

// A pipe with a 16384-byte buffer: fds[0] reads, fds[1] writes. Only the
// read end is non-blocking, since the write end is shared with the child
// that it is handed to. Returns 0, or -1 with errno.
int unix_pipe(int fds[2]);

// Replaces the trailing X characters of tmpl (not mapped) with letters and
// digits from the host's random source and creates that file exclusively,
// mode 0600 less the creation mask, write-only. Returns the descriptor, or
// -1 with errno (ENOENT when no free name was found) and tmpl unchanged.
int unix_mkstemp(char* tmpl);

}  // namespace portability
