#!/bin/sh
# SPDX-License-Identifier: ISC
# Whole-run benchmark of seedwell's command source, on a Release build:
#  1. seedwell on 16 commands that run /bin/true, against spawn_reference
#     starting, reading and reaping the same 16 children and nothing else.
#     Goals: seedwell's median within 1.3 times the reference's; peak
#     resident memory under 8 MiB.
#  2. The worst case: 16 commands that ignore SIGINT and sleep for 10 s.
#     Goal: a run ends in under 16 x 0.35 s.
#  3. Large outputs on the same 16 commands, 16 MiB each: hexadecimal against
#     `openssl rand -hex` (goal: at most 0.1 times its time), binary against
#     `openssl rand -out /dev/null` plus the reference's 16 children (goal: at
#     most 1.2 times that sum); peak resident memory at most N + 8 MiB.
# Usage: bench/commands.sh [build directory]   (default: build-bench)
# RUNS sets the number of timed runs of the first part (default 50).
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${RUNS:-50}

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSEEDWELL_TESTS=OFF -DSEEDWELL_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target seedwell spawn_reference >/dev/null
seedwell=$build/bin/seedwell
reference=$build/bin/spawn_reference

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
mkdir -p "$work/home" "$work/quick/etc/zel" "$work/deaf/etc/zel"
printf '#!/bin/sh\ntrap "" INT\nexec sleep 10\n' > "$work/deaf.sh"
chmod 755 "$work/deaf.sh"
i=0
while [ "$i" -lt 16 ]; do
    echo '"true" /bin/true 0.01' >> "$work/quick/etc/zel/zel_prng_cmds"
    echo "\"deaf $i\" $work/deaf.sh 0.01" >> "$work/deaf/etc/zel/zel_prng_cmds"
    i=$((i + 1))
done

export HOME="$work/home" OS2EMU_KELMDD=absent UNIXROOT="$work/quick"
# The first run leaves the seed file that every later run reads and replaces.
"$seedwell" -X > /dev/null

hyperfine -N --style basic --warmup 5 --runs "$runs" --export-json "$work/quick.json" \
    -n seedwell "$seedwell -X" \
    -n reference "$reference $work/quick/etc/zel/zel_prng_cmds"

# rss_kib ARGUMENT...: the peak resident memory of one run of seedwell, in KiB.
rss_kib() {
    /usr/bin/time -o "$work/rss" -f %M "$seedwell" "$@" > /dev/null
    cat "$work/rss"
}

peak_kib=0
i=0
while [ "$i" -lt 10 ]; do
    kib=$(rss_kib -X)
    [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    i=$((i + 1))
done

large=16777216
hyperfine -N --style basic --warmup 2 --runs 10 --output=pipe --export-json "$work/large.json" \
    -n seedwell-hex "$seedwell -x -b $large" \
    -n openssl-hex "openssl rand -hex $large" \
    -n seedwell-binary "$seedwell -X -b $large" \
    -n openssl-binary "openssl rand -out /dev/null $large"
large_peak_kib=0
for format in -x -X; do
    kib=$(rss_kib "$format" -b "$large")
    [ "$kib" -gt "$large_peak_kib" ] && large_peak_kib=$kib
done

export UNIXROOT="$work/deaf"
hyperfine -N --style basic --runs 3 --export-json "$work/deaf.json" -n worst-case "$seedwell -X"

median() { jq -r ".results[] | select(.command == \"$2\") | .median" "$1"; }
verdict() { if [ "$1" -eq 1 ]; then echo met; else echo MISSED; fi; }
seedwell_s=$(median "$work/quick.json" seedwell)
reference_s=$(median "$work/quick.json" reference)
worst_s=$(median "$work/deaf.json" worst-case)

echo
echo "16 x /bin/true, median of $runs runs:"
awk -v s="$seedwell_s" -v r="$reference_s" 'BEGIN {
    printf "  seedwell  %8.2f ms\n  reference %8.2f ms\n  ratio     %8.2f (goal 1.30 at most: %s)\n",
        s * 1000, r * 1000, s / r, s / r <= 1.3 ? "met" : "MISSED" }'
echo "  peak resident memory $peak_kib KiB (goal under 8192 KiB: $(verdict $((peak_kib < 8192))))"
echo "16 commands that ignore SIGINT and sleep 10 s, median of 3 runs:"
awk -v w="$worst_s" 'BEGIN {
    printf "  seedwell  %8.2f s (goal under 5.60 s: %s)\n", w, w < 5.6 ? "met" : "MISSED" }'
echo "16 MiB of output on the same 16 commands, median of 10 runs:"
awk -v sh="$(median "$work/large.json" seedwell-hex)" -v oh="$(median "$work/large.json" openssl-hex)" \
    -v sb="$(median "$work/large.json" seedwell-binary)" -v ob="$(median "$work/large.json" openssl-binary)" \
    -v r="$reference_s" 'BEGIN {
    printf "  hexadecimal: seedwell %8.2f ms, openssl %8.2f ms, ratio %5.2f (goal 0.10 at most: %s)\n",
        sh * 1000, oh * 1000, sh / oh, sh / oh <= 0.1 ? "met" : "MISSED"
    printf "  binary:      seedwell %8.2f ms, openssl + reference %8.2f ms, ratio %5.2f (goal 1.20 at most: %s)\n",
        sb * 1000, (ob + r) * 1000, sb / (ob + r), sb / (ob + r) <= 1.2 ? "met" : "MISSED" }'
limit_kib=$((large / 1024 + 8192))
echo "  peak resident memory $large_peak_kib KiB (goal $limit_kib KiB at most: $(verdict $((large_peak_kib <= limit_kib))))"
