#!/bin/sh
# SPDX-License-Identifier: ISC
# runpath_test.sh DIR...: no search path (RUNPATH or RPATH) of any ELF program
# or library under the directories names the current directory: no entry is
# empty or relative. An entry under $ORIGIN is the file's own directory.
set -eu
. "$(dirname "$0")/lib.sh"
[ $# -gt 0 ] || fail "usage: runpath_test.sh DIR..."

files=$(elf_files "$@")
[ -n "$files" ] || fail "no ELF file under $*"
count=0 faults=""
for f in $files; do
    count=$((count + 1))
    paths=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
    for path in $paths; do
        # Each entry on a line of its own, the empty ones included.
        if printf '%s\n' "$path" | tr ':' '\n' | grep -qv '^\(/\|\$ORIGIN\|\${ORIGIN}\)'; then
            faults="$faults
$f: [$path]"
        fi
    done
done
[ -z "$faults" ] || fail "search paths that name the current directory:$faults"
echo "no search path names the current directory in $count files"
