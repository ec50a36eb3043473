#!/bin/sh
# SPDX-License-Identifier: ISC
# header_abi_test.sh INCLUDEDIR CC CXX: wardlex.h, compiled as C and as C++
# for the compilers' own ABI (x86-64 here), stops at one error that names
# -m32, before any layout check; compiled with -m32 it passes.
set -eu
include_dir=$1 cc=$2 cxx=$3
. "$(dirname "$0")/lib.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#include <wardlex.h>\nint main(void) { return 0; }\n' >"$dir/user.c"

for compiler in "$cc -x c" "$cxx -x c++"; do
    if $compiler -fsyntax-only -I"$include_dir" "$dir/user.c" 2>"$dir/err"; then
        fail "$compiler compiled wardlex.h for its own ABI"
    fi
    grep -q -- '-m32' "$dir/err" || fail "$compiler: the error does not name -m32: $(cat "$dir/err")"
    [ "$(grep -c ' error: ' "$dir/err")" = 1 ] ||
        fail "$compiler: more than the one error: $(cat "$dir/err")"
    $compiler -m32 -fsyntax-only -I"$include_dir" "$dir/user.c" ||
        fail "$compiler -m32 did not compile wardlex.h"
    # The records' layout asserts hold for a caller of either time width:
    # the library's binary interface does not depend on it.
    $compiler -m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -fsyntax-only -I"$include_dir" \
        "$dir/user.c" || fail "$compiler -m32 with 64-bit time did not compile wardlex.h"
done
echo "wardlex.h asks for -m32 on another ABI"
