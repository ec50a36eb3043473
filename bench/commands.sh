#!/bin/sh
# Whole-run benchmark of seedwell's command source, on a Release build:
#  1. seedwell on 16 commands that run /bin/true, against spawn_reference
#     starting, reading and reaping the same 16 children and nothing else.
#     Goals: seedwell's median within 1.3 times the reference's; peak
#     resident memory under 8 MiB.
#  2. The worst case: 16 commands that ignore SIGINT and sleep for 10 s.
#     Goal: a run ends in under 16 x 0.35 s.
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
    echo "\"true $i\" /bin/true 0.01" >> "$work/quick/etc/zel/zel_prng_cmds"
    echo "\"deaf $i\" $work/deaf.sh 0.01" >> "$work/deaf/etc/zel/zel_prng_cmds"
    i=$((i + 1))
done

export HOME="$work/home" OS2EMU_KELMDD=absent UNIXROOT="$work/quick"
# The first run leaves the seed file that every later run reads and replaces.
"$seedwell" -X > /dev/null

hyperfine -N --style basic --warmup 5 --runs "$runs" --export-json "$work/quick.json" \
    -n seedwell "$seedwell -X" \
    -n reference "$reference 16 /bin/true"

peak_kib=0
i=0
while [ "$i" -lt 10 ]; do
    /usr/bin/time -o "$work/rss" -f %M "$seedwell" -X > /dev/null
    kib=$(cat "$work/rss")
    [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    i=$((i + 1))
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
