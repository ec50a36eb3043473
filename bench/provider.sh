#!/bin/sh
# SPDX-License-Identifier: ISC
# What seeding through the provider costs a program. The same program,
# seed_draw, times loading OpenSSL's configuration and its first RAND_bytes
# (the generator's instantiation from its seed source), in pairs of runs
# that alternate which side runs first. Rows:
#   ordinary  this host, which has a system entropy source: a configuration
#             that selects SEEDWELL for every program, as a system-wide one
#             does, against one without the provider; the configuration's
#             load, the first RAND_bytes, and both, with the ratio of both
#             (the goal: 1.2 at most, since the provider takes the host's
#             own source and starts no seedwell)
#   default   the simulated host without a system entropy source, SEEDWELL
#             running seedwell of this Release tree on the build's staged
#             default command file, against this host's own source without
#             the provider (the first RAND_bytes)
#   cheap     the same on 16 cheap commands (cat of a stat line), the least
#             a seeding through seedwell can cost
# Each row gives the medians of both sides and of the paired differences,
# in milliseconds. A row whose runs fail (a staged file short of the
# generator's strength ends seedwell with "Not enough entropy in RNG") says
# so, with the reason, and the script goes on. hyperfine then gives whole
# runs of the ordinary host's two sides.
#
# Usage: sh bench/provider.sh [build directory]   (default: build-bench)
# Environment: RUNS (default 50), JOBS for the build.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${RUNS:-50}

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSEEDWELL_TESTS=OFF -DSEEDWELL_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" \
    --target seedwell seedwell_provider seed_draw default_commands >/dev/null

work=$(mktemp -d "$build/provider.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
# The simulated host is the tests' own wrapper, built alike.
cc -O2 -o "$work/entropy_less" "$top/tests/harness/entropy_less.c"
mkdir -p "$work/home" "$work/default/etc/zel" "$work/cheap/etc/zel"
cp "$build/root/etc/zel/zel_prng_cmds" "$work/default/etc/zel/"
i=0
while [ "$i" -lt 16 ]; do
    echo '"cat /proc/self/stat" /bin/cat 0.01' >> "$work/cheap/etc/zel/zel_prng_cmds"
    i=$((i + 1))
done
cat > "$work/provider.cnf" <<CNF
openssl_conf = openssl_init
[openssl_init]
providers = providers
random = random
[providers]
default = default_provider
seedwell = seedwell_provider
[default_provider]
activate = 1
[seedwell_provider]
module = $build/lib/i386-linux-gnu/ossl-modules/seedwell.so
activate = 1
program = $build/bin/seedwell
[random]
seed = SEEDWELL
CNF
printf 'openssl_conf = openssl_init\n[openssl_init]\n' > "$work/system.cnf"
export HOME="$work/home" OS2EMU_KELMDD=absent
draw=$build/bin/seed_draw

# The sides: each prints "load draw" in microseconds, or fails with
# OpenSSL's errors on standard error.
ordinary_side() {
    OPENSSL_CONF="$work/provider.cnf" UNIXROOT="$work/default" "$draw"
}
provider_side() {
    OPENSSL_CONF="$work/provider.cnf" UNIXROOT="$work/$1" "$work/entropy_less" "$draw"
}
system_side() {
    OPENSSL_CONF="$work/system.cnf" "$draw"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                         else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# pairs SIDE [ARG]: RUNS pairs of "side system" lines, four numbers each,
# into $work/pairs; fails, with the side's last words in $work/err, when a
# run of either side fails.
pairs() {
    : > "$work/pairs"
    i=0
    while [ "$i" -lt "$runs" ]; do
        if [ $((i % 2)) -eq 0 ]; then
            p=$("$@" 2> "$work/err") || return 1
            s=$(system_side 2> "$work/err") || return 1
        else
            s=$(system_side 2> "$work/err") || return 1
            p=$("$@" 2> "$work/err") || return 1
        fi
        echo "$p $s" >> "$work/pairs"
        i=$((i + 1))
    done
}

# column EXPRESSION: the median over the pairs of an awk expression of
# $1 $2 (the side's load and draw) and $3 $4 (the system side's), in ms.
column() {
    awk "{ print ($1) / 1000 }" "$work/pairs" | median
}

failed() {
    printf '%-26s failed: %s\n' "$1" "$(grep -v '^$' "$work/err" | head -n 1)"
}

printf '%-26s %12s %12s %14s %7s\n' row "provider ms" "without ms" "difference ms" ratio
if pairs ordinary_side; then
    printf '%-26s %12.3f %12.3f %14.3f\n' "ordinary: configuration" \
        "$(column '$1')" "$(column '$3')" "$(column '$1 - $3')"
    printf '%-26s %12.3f %12.3f %14.3f\n' "ordinary: first RAND_bytes" \
        "$(column '$2')" "$(column '$4')" "$(column '$2 - $4')"
    both=$(column '$1 + $2')
    without=$(column '$3 + $4')
    printf '%-26s %12.3f %12.3f %14.3f %7.2f   (goal: 1.20 at most)\n' "ordinary: both" \
        "$both" "$without" "$(column '$1 + $2 - $3 - $4')" \
        "$(awk -v a="$both" -v b="$without" 'BEGIN { print a / b }')"
else
    failed "ordinary"
fi

if ! OPENSSL_CONF="$work/provider.cnf" UNIXROOT="$work/cheap" "$work/entropy_less" "$draw" \
    >/dev/null 2> "$work/err" && grep -q '^entropy_less:' "$work/err"; then
    echo "provider.sh: the simulated host is not available here: $(head -n 1 "$work/err")" >&2
else
    for row in default cheap; do
        if pairs provider_side "$row"; then
            printf '%-26s %12.2f %12.3f %14.2f\n' "$row (entropy-less)" \
                "$(column '$2')" "$(column '$4')" "$(column '$2 - $4')"
        else
            failed "$row (entropy-less)"
        fi
    done
fi

if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 3 --runs "$runs" \
        -n "ordinary, provider" "env OPENSSL_CONF=$work/provider.cnf UNIXROOT=$work/default $draw" \
        -n "ordinary, without" "env OPENSSL_CONF=$work/system.cnf $draw"
fi
