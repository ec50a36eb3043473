#!/bin/sh
# SPDX-License-Identifier: ISC
# The timing-jitter source's figures on this host, from the Release tree of
# the benchmarks (build-bench/), through seedwell-check, which samples as
# seedwell does:
#   gathering  what one gathering of 40 bytes of credit takes, its samples
#              hashed, in RUNS fresh processes: the median and the largest
#              (goal 2 ms at most);
#   samples    1,000,000 raw samples of one process (seedwell-check -s) in
#              OUT/samples.bin, and 1000 fresh processes' first 1000 samples,
#              row by row, in OUT/restarts.bin;
#   90B        NIST SP 800-90B's non-IID assessment of the samples
#              (ea_non_iid -v samples.bin 8): each estimator's min-entropy
#              per sample and the one it keeps, and whether the source's
#              credit a sample is at most half of that; then the restart test
#              (ea_restart -v restarts.bin 8 H) with that H. Both need NIST's
#              tools on PATH; without them the samples are left for them.
#
# Usage: sh bench/jitter.sh [build directory]   (default: build-bench)
# Environment: RUNS (default 100), OUT (default: BUILD/jitter), JOBS for the
# build.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${RUNS:-100}
out=${OUT:-$build/jitter}

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSEEDWELL_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target seedwell-check >/dev/null
check=$build/bin/seedwell-check

mkdir -p "$out/home"
export HOME="$out/home" OS2EMU_KELMDD=absent
# A check of no commands is a report of the source alone.
: > "$out/no-commands"

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                         else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

: > "$out/gatherings"
i=0
while [ "$i" -lt "$runs" ]; do
    line=$("$check" -j -f "$out/no-commands" | grep '"kind":"jitter"' || true)
    case $line in
    *'"healthy":true'*) ;;
    *)
        echo "jitter.sh: the source gives no credit here: $line" >&2
        exit 1
        ;;
    esac
    echo "$line" | sed 's/.*"msec":\([0-9.]*\).*/\1/' >> "$out/gatherings"
    i=$((i + 1))
done
bits=$(echo "$line" | sed 's/.*"bits_per_sample":\([0-9.]*\).*/\1/')
samples=$(echo "$line" | sed 's/.*"samples":\([0-9]*\).*/\1/')
printf 'gathering: 40 bytes in %s samples of %s bits; median %s ms, largest %s ms over %s runs (goal 2 ms)\n' \
    "$samples" "$bits" "$(median < "$out/gatherings")" "$(sort -n "$out/gatherings" | tail -1)" "$runs"

"$check" -s 1000000 > "$out/samples.bin"
: > "$out/restarts.bin"
i=0
while [ "$i" -lt 1000 ]; do
    "$check" -s 1000 >> "$out/restarts.bin"
    i=$((i + 1))
done
echo "samples: $out/samples.bin (1000000), $out/restarts.bin (1000 x 1000)"

if ! command -v ea_non_iid >/dev/null || ! command -v ea_restart >/dev/null; then
    echo "jitter.sh: NIST SP 800-90B's ea_non_iid and ea_restart are not on PATH;" \
        "assess the samples with them: ea_non_iid -v samples.bin 8, then ea_restart -v restarts.bin 8 H"
    exit 0
fi
ea_non_iid -v "$out/samples.bin" 8 > "$out/non_iid.txt"
grep -E ' = [0-9.]+ / [18] bit' "$out/non_iid.txt" | sed 's/^[[:space:]]*/  /'
h=$(sed -n 's/^min(H_original, 8 X H_bitstring): *//p' "$out/non_iid.txt")
echo "non-IID min-entropy: $h bits a sample"
if awk -v h="$h" -v c="$bits" 'BEGIN { exit !(2 * c <= h) }'; then
    echo "the credit, $bits bits a sample, is at most half of it"
else
    echo "jitter.sh: the credit, $bits bits a sample, is more than half of $h" >&2
    status=1
fi
ea_restart -v "$out/restarts.bin" 8 "$h" > "$out/restart.txt" || true
grep -E '^H_[rcI]:|Validation Test|^min\(H_r' "$out/restart.txt"
exit "${status:-0}"
