#!/bin/sh
# SPDX-License-Identifier: ISC
# hardening_test.sh WORK: the programs and libraries of the Release tree
# WORK/release, as `make build` and `make run` use them, and of its staged
# installation WORK/staged are hardened as Debian hardens its packages:
# PIE, stack protector, fortified calls, full RELRO and immediate binding.
set -eu
work=$1
. "$(dirname "$0")/lib.sh"

files=$(elf_files "$work/release/bin" "$work/release/lib" "$work/staged")
[ -n "$files" ] || fail "no programs or libraries in $work/release and $work/staged"
status=0
for f in $files; do
    # Control-flow marks are left out: the i386 C library's start files
    # carry none, so no i386 program of Debian 12 can have them.
    hardening-check --nocfprotection --quiet "$f" || status=1
done
[ $status -eq 0 ] || fail "hardening-check failed on the files above"
echo "hardening-check passes on $(printf '%s\n' "$files" | wc -l) files"
