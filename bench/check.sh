#!/bin/sh
# SPDX-License-Identifier: ISC
# What seedwell-check costs beside the commands it runs, on a Release tree of
# its own. Rows, each the median of hyperfine's runs:
#  -r 100    seedwell-check -r 100 on the packaged command file, against
#            spawn_reference starting the same commands 100 times over, in
#            the same order (the file's lines repeated, one pass after
#            another): the commands' own time. Goal: 2.0 at most.
#  -r 1000   the same with 1000 runs, the figure that the goal of -r 100
#            does not cover: practical, and about ten times -r 100.
# Both sides run with a private HOME, no security driver and every output on
# /dev/null.
#
# Usage: sh bench/check.sh [build directory]   (default: build-bench)
# Environment: COMMANDS, the file to check (default: debian/zel_prng_cmds);
# ROUNDS (default 5) for -r 100 and LARGE_ROUNDS (2) for -r 1000; JOBS for
# the build.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
commands=${COMMANDS:-$top/debian/zel_prng_cmds}
rounds=${ROUNDS:-5}
large_rounds=${LARGE_ROUNDS:-2}

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSEEDWELL_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target seedwell-check spawn_reference >/dev/null
check=$build/bin/seedwell-check
reference=$build/bin/spawn_reference

work=$(mktemp -d "$build/check.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
mkdir -p "$work/home"
export HOME="$work/home" OS2EMU_KELMDD=absent
unset UNIXROOT ETC

# repeated RUNS: the file's command lines RUNS times over, into one file.
repeated() {
    i=0
    while [ "$i" -lt "$1" ]; do
        grep '^"' "$commands"
        i=$((i + 1))
    done > "$work/repeated.$1"
    echo "$work/repeated.$1"
}

# median ROUNDS COMMAND...: the median wall time of COMMAND in seconds.
median() {
    n=$1
    shift
    hyperfine -N -i --style none --warmup 1 --runs "$n" --export-json "$work/times.json" \
        --output null "$*" > /dev/null 2>&1
    jq -r '.results[0].median' "$work/times.json"
}

# row RUNS ROUNDS GOAL: seedwell-check's median against the reference's, and
# their ratio.
row() {
    ours=$(median "$2" "$check" -r "$1" -f "$commands")
    theirs=$(median "$2" "$reference" "$(repeated "$1")")
    awk -v runs="$1" -v ours="$ours" -v theirs="$theirs" -v goal="$3" 'BEGIN {
        ratio = ours / theirs
        printf "-r %-5d seedwell-check %7.2f s, the commands %7.2f s: %.2f", runs, ours, theirs, ratio
        if (goal != "") printf " (goal %s at most: %s)", goal, ratio <= goal ? "met" : "MISSED"
        printf "\n"
    }'
}

echo "seedwell-check on $commands ($(grep -c '^"' "$commands") lines), $(nproc) processors," \
    "load $(cut -d ' ' -f 1-3 /proc/loadavg)"
row 100 "$rounds" 2.0
row 1000 "$large_rounds" ""
