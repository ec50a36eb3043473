#!/bin/sh
# SPDX-License-Identifier: ISC
# What one seeding through the provider costs a program. The same program,
# seed_draw, times its first RAND_bytes (the generator's instantiation from
# its seed source) in two settings, in pairs of runs:
#   provider  on the simulated host without a system entropy source, with an
#             OpenSSL configuration that selects SEEDWELL, seedwell of this
#             Release tree as its helper;
#   system    on this ordinary host, without the provider: OpenSSL's own
#             seed source (getrandom).
# Rows: seedwell on the build's staged default command file, on the packaged
# one (debian/zel_prng_cmds), and on 16 cheap commands (cat of a stat line),
# the least a seeding through it can cost.
# Each row gives the medians of both sides and the median of the paired
# differences, in milliseconds; the pairs alternate which side runs first.
# hyperfine then gives the whole run of each side of the default row (the
# provider's side includes the simulated host's set-up).
#
# Usage: sh bench/provider.sh [build directory]   (default: build-bench)
# Environment: RUNS (default 50), JOBS for the build.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${RUNS:-50}

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSEEDWELL_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" \
    --target seedwell seedwell_provider seed_draw default_commands >/dev/null

work=$(mktemp -d "$build/provider.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
# The simulated host is the tests' own wrapper, built alike.
cc -O2 -o "$work/entropy_less" "$top/tests/harness/entropy_less.c"
mkdir -p "$work/home" "$work/default/etc/zel" "$work/packaged/etc/zel" "$work/cheap/etc/zel"
cp "$build/root/etc/zel/zel_prng_cmds" "$work/default/etc/zel/"
cp "$top/debian/zel_prng_cmds" "$work/packaged/etc/zel/"
i=0
while [ "$i" -lt 16 ]; do
    echo '"cat /proc/self/stat" /bin/cat 0.01' >> "$work/cheap/etc/zel/zel_prng_cmds"
    i=$((i + 1))
done
cat > "$work/provider.cnf" <<EOF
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
EOF
printf 'openssl_conf = openssl_init\n[openssl_init]\n' > "$work/system.cnf"
export HOME="$work/home" OS2EMU_KELMDD=absent
draw=$build/bin/seed_draw

if ! OPENSSL_CONF="$work/provider.cnf" UNIXROOT="$work/cheap" "$work/entropy_less" "$draw" \
    >/dev/null; then
    echo "provider.sh: the simulated host is not available here" >&2
    exit 77
fi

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

printf '%-14s %12s %12s %16s\n' row "provider ms" "system ms" "difference ms"
for row in default packaged cheap; do
    : > "$work/pairs"
    i=0
    while [ "$i" -lt "$runs" ]; do
        if [ $((i % 2)) -eq 0 ]; then
            p=$(provider_side "$row")
            s=$(system_side)
        else
            s=$(system_side)
            p=$(provider_side "$row")
        fi
        echo "$p $s" >> "$work/pairs"
        i=$((i + 1))
    done
    pm=$(awk '{ print $1 / 1000 }' "$work/pairs" | median)
    sm=$(awk '{ print $2 / 1000 }' "$work/pairs" | median)
    dm=$(awk '{ print ($1 - $2) / 1000 }' "$work/pairs" | median)
    printf '%-14s %12.2f %12.3f %16.2f\n' "$row" "$pm" "$sm" "$dm"
done

if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 3 --runs "$runs" \
        -n provider "env OPENSSL_CONF=$work/provider.cnf UNIXROOT=$work/default $work/entropy_less $draw" \
        -n system "env OPENSSL_CONF=$work/system.cnf $draw"
fi
