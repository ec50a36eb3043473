#!/bin/sh
# SPDX-License-Identifier: ISC
# Whole-run benchmark of seedwell, on a Release tree of its own. Every run is
# pinned to two processors, has a private HOME and UNIXROOT (in the build
# tree, on the disk as a real home is, so that the seed's fsync costs what it
# costs a user) and runs without the security driver. Both sides of a row
# start the same argument vectors in the same way: spawn_reference reads the
# command file that seedwell reads, and before anything is timed strace
# checks what each side really executed and picks the reference's way of
# starting a child (posix_spawn or vfork) that matches seedwell's. All
# outputs go to /dev/null.
#
# Rows, each with both medians, their ratio, their difference and the goal:
#  16 x /bin/true  seedwell -X against spawn_reference starting the same 16
#                  children. The difference is the fixed cost of a run (goal
#                  4.0 ms at most; the ratio 1.35 at most).
#  floor           run_floor, which loads libcrypto, draws from the generator
#                  and saves 1 KiB with fsync and rename, against a bare
#                  process (spawn_reference on an empty file). Their
#                  difference is the least fixed cost a run can have; the
#                  floor saving to /dev/shm tells the disk's part of it.
#  default file    the build's staged default command file: seedwell against
#                  spawn_reference on the same file (goal 1.03 at most), and
#                  seedwell's median on its own (goal 40 ms at most).
#  16 MiB hex      seedwell -x -b 16777216 against openssl rand -hex 16777216
#                  (goal 0.08 at most).
#  16 MiB binary   seedwell -X -b 16777216 against openssl rand -out /dev/null
#                  16777216 followed by spawn_reference on the 16 x /bin/true
#                  file, as the sum of their medians (goal 1.0 at most).
#  memory          peak resident memory of a default run (goal 5 MiB at most)
#                  and of 16 MiB outputs (goal N + 6 MiB at most). The figure
#                  is the largest of the process and its children, so it is
#                  taken on the 16 x /bin/true file, where seedwell is the
#                  largest.
#  check           seedwell-check on the default file: its summary, and its
#                  exit status (goal 0: usable, and no line over-credited).
#  worst case      16 commands that ignore SIGINT and sleep 10 s. It tells
#                  what a run costs when every command outlives its 200 ms
#                  limit and its 100 ms grace, the bound on any run (goal
#                  16 x 0.31 s at most).
#
# A row's commands are timed in ROUNDS rounds of RUNS runs each, after a
# warm-up, so that the load of a shared machine falls on every side alike;
# each round moves the first command to the end. A difference is the median
# of the differences of paired runs: run i of a round of one side with run i
# of the same round of the other.
#
# Usage: sh bench/commands.sh [build directory]   (default: build-bench)
# Environment: ROUNDS (default 10) and RUNS (10); LARGE_ROUNDS (5) and
# LARGE_RUNS (2) for the 16 MiB rows; CPUS, the processors to pin to
# (default: the two least busy over the second before the timing); COMMANDS,
# the file of the default file's row (default: the build's staged
# etc/zel/zel_prng_cmds); JOBS for the build.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
rounds=${ROUNDS:-10}
runs=${RUNS:-10}
large_rounds=${LARGE_ROUNDS:-5}
large_runs=${LARGE_RUNS:-2}
processors=$(nproc)
# idlest_processors: the two processors of this process's set that were the
# least busy over one second, so that work that another user pinned to a
# processor does not fall on one side's runs; the one processor when there
# is only one.
idlest_processors() {
    allowed=$(taskset -cp $$ | sed 's/.*: //')
    before=$(grep '^cpu[0-9]' /proc/stat)
    sleep 1
    grep '^cpu[0-9]' /proc/stat | awk -v before="$before" -v allowed="$allowed" '
        BEGIN {
            n = split(before, lines, "\n")
            for (i = 1; i <= n; i++) {
                split(lines[i], f, " ")
                total = 0
                for (j = 2; j <= 11; j++) total += f[j]
                start_total[f[1]] = total; start_idle[f[1]] = f[5] + f[6]
            }
            n = split(allowed, ranges, ",")
            for (i = 1; i <= n; i++) {
                if (split(ranges[i], ends, "-") == 1) ends[2] = ends[1]
                for (c = ends[1]; c <= ends[2]; c++) usable["cpu" c] = 1
            }
        }
        $1 in usable {
            total = 0
            for (j = 2; j <= 11; j++) total += $j
            idle = $5 + $6 - start_idle[$1]
            spent = total - start_total[$1]
            busy = spent > 0 ? 1000 * (spent - idle) / spent : 0
            printf "%d %s\n", busy, substr($1, 4)
        }' | sort -n -k1,1 -k2,2 | head -n 2 | awk '{ print $2 }' | sort -n | paste -sd, -
}
large=16777216

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSEEDWELL_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$processors}" \
    --target seedwell seedwell-check spawn_reference run_floor default_commands >/dev/null
seedwell=$build/bin/seedwell
reference=$build/bin/spawn_reference
floor=$build/bin/run_floor
commands=${COMMANDS:-$build/root/etc/zel/zel_prng_cmds}

# The private HOME lives in the build tree, on the disk as a real home does,
# so that the seed's fsync costs here what it costs a user.
work=$(mktemp -d "$build/run.XXXXXX")
# The floor's save once more on a memory file system tells the disk's part.
memory=$(mktemp -d /dev/shm/seedwell-bench.XXXXXX)
trap 'rm -rf "$work" "$memory"' EXIT
trap 'exit 1' INT TERM
mkdir -p "$work/home" "$work/floor" "$work/quick/etc/zel" "$work/default/etc/zel" \
    "$work/deaf/etc/zel"
: > "$work/empty"
cp "$commands" "$work/default/etc/zel/zel_prng_cmds"
printf '#!/bin/sh\ntrap "" INT\nexec sleep 10\n' > "$work/deaf.sh"
chmod 755 "$work/deaf.sh"
i=0
while [ "$i" -lt 16 ]; do
    echo '"true" /bin/true 0.01' >> "$work/quick/etc/zel/zel_prng_cmds"
    echo "\"deaf\" $work/deaf.sh 0.01" >> "$work/deaf/etc/zel/zel_prng_cmds"
    i=$((i + 1))
done
export HOME="$work/home" OS2EMU_KELMDD=absent
# Chosen once the build is done, right before anything is timed.
cpus=${CPUS:-$(idlest_processors)}
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)

# trace SIDE COMMAND...: runs COMMAND under strace with UNIXROOT set to
# $root, and writes to SIDE.started what it started: how the command itself
# starts each child (the system call and its flags) and every program
# executed below it, with its argument vector and the number of its
# environment entries.
trace() {
    side=$1
    shift
    UNIXROOT="$work/$root" strace -f -qq -s 4096 -e trace=execve,fork,vfork,clone,clone3 \
        -e signal=none -o "$work/$side.trace" "$@" > /dev/null
    awk 'NR == 1 { self = $1; next }
        { call = $0; sub(/^[0-9]+ +/, "", call) }
        call ~ /^execve\(/ {
            sub(/, 0x[0-9a-f]+ \/\*/, ", /*", call)
            sub(/ vars \*\/.*/, " vars */)", call)
            print call
            next
        }
        $1 == self && call ~ /^(v?fork|clone3?)\(/ {
            name = call; sub(/\(.*/, "", name)
            flags = ""
            if (match(call, /flags=[A-Z0-9_|]+/)) flags = " " substr(call, RSTART, RLENGTH)
            print name flags
        }' "$work/$side.trace" > "$work/$side.started"
}

# started ROOT [START]: checks that seedwell on ROOT and spawn_reference on
# ROOT's command file start their children in the same way and execute the
# same programs with the same argument vectors; prints the way of starting
# (START, or the first of posix_spawn and vfork that matches) and how many
# programs that is.
started() {
    root=$1
    trace seedwell "$seedwell" -X
    for start in ${2:-posix_spawn vfork}; do
        trace reference "$reference" -s "$start" "$work/$root/etc/zel/zel_prng_cmds"
        if cmp -s "$work/seedwell.started" "$work/reference.started"; then
            echo "$start $(grep -c '^execve' "$work/seedwell.started")"
            return
        fi
    done
    echo "commands.sh: seedwell and spawn_reference start different children on $root:" >&2
    diff "$work/seedwell.started" "$work/reference.started" >&2 || true
    exit 1
}
# Each assignment fails the script when its check fails.
found=$(started quick)
start=${found% *} quick_children=${found#* }
found=$(started default "$start")
default_children=${found#* }
reference_command="\"$reference\" -s $start"

# timed GROUP ROUNDS RUNS WARMUP -n NAME COMMAND...: times the named commands
# with UNIXROOT set to $root, and collects their times, round after round, in
# GROUP.json as {"NAME": [seconds...]}.
timed() {
    group=$1 count=$2 each=$3 warmup=$4
    shift 4
    round=0
    while [ "$round" -lt "$count" ]; do
        round=$((round + 1))
        if ! UNIXROOT="$work/$root" taskset -c "$cpus" hyperfine -N --style none --warmup "$warmup" \
            --runs "$each" "$@" --export-json "$work/$group.$(printf %04d "$round").round" \
            > "$work/hyperfine.log" 2>&1; then
            cat "$work/hyperfine.log" >&2
            exit 1
        fi
        # The first command of a round is moved to the end, so that no side
        # keeps the place that goes first after the other's runs.
        set -- "$@" "$1" "$2" "$3"
        shift 3
    done
    jq -s 'reduce (.[].results[]) as $r ({}; .[$r.command] += $r.times)' \
        "$work/$group".*.round > "$work/$group.json"
}

# figure GROUP JQ: evaluates JQ on GROUP.json, with median($name) and
# paired($a; $b) (the median of the differences of paired runs) in seconds.
figure() {
    jq -r "def median: sort | length as \$n
               | if \$n % 2 == 1 then .[(\$n - 1) / 2] else (.[\$n / 2 - 1] + .[\$n / 2]) / 2 end;
           . as \$t
           | def m(\$a): \$t[\$a] | median;
             def paired(\$a; \$b): [range(0; \$t[\$a] | length) as \$i | \$t[\$a][\$i] - \$t[\$b][\$i]]
                                   | median;
             $2" "$work/$1.json"
}

# The first run leaves the seed file that every later run reads and replaces.
UNIXROOT="$work/quick" "$seedwell" -X > /dev/null

echo "Timing 16 x /bin/true, the floor and a bare process..." >&2
root=quick
timed quick "$rounds" "$runs" 3 \
    -n seedwell "\"$seedwell\" -X" \
    -n reference "$reference_command \"$work/quick/etc/zel/zel_prng_cmds\"" \
    -n floor "\"$floor\" \"$work/floor\"" \
    -n floor-memory "\"$floor\" \"$memory\"" \
    -n bare "$reference_command \"$work/empty\""

echo "Timing the default command file..." >&2
root=default
timed default "$rounds" "$runs" 2 \
    -n seedwell "\"$seedwell\" -X" \
    -n reference "$reference_command \"$work/default/etc/zel/zel_prng_cmds\""

echo "Timing 16 MiB outputs..." >&2
root=quick
timed large "$large_rounds" "$large_runs" 1 \
    -n seedwell-hex "\"$seedwell\" -x -b $large" \
    -n openssl-hex "openssl rand -hex $large" \
    -n seedwell-binary "\"$seedwell\" -X -b $large" \
    -n openssl-binary "openssl rand -out /dev/null $large" \
    -n reference "$reference_command \"$work/quick/etc/zel/zel_prng_cmds\""

echo "Measuring peak resident memory..." >&2
# rss_kib ARGUMENT...: the peak resident memory of one run, in KiB.
rss_kib() {
    UNIXROOT="$work/quick" /usr/bin/time -o "$work/rss" -f %M "$seedwell" "$@" > /dev/null
    cat "$work/rss"
}
peak_kib=0
i=0
while [ "$i" -lt 10 ]; do
    kib=$(rss_kib -X)
    [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    i=$((i + 1))
done
large_peak_kib=0
for format in -x -X; do
    kib=$(rss_kib "$format" -b "$large")
    [ "$kib" -gt "$large_peak_kib" ] && large_peak_kib=$kib
done

echo "Checking the default command file with seedwell-check..." >&2
# The staged file was measured when it was built; this re-check reads the
# host as it is now, so a quiet moment can flag a counter line.
check_status=0
"$build/bin/seedwell-check" -f "$commands" > "$work/check.out" 2>&1 || check_status=$?

echo "Timing the worst case (about 15 s)..." >&2
root=deaf
timed deaf 1 3 0 -n seedwell "\"$seedwell\" -X"

ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }
# verdict VALUE GOAL: "met" when VALUE is at most GOAL, else "MISSED".
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print v <= g ? "met" : "MISSED" }'; }
# compare LABEL OURS THEIRS DIFFERENCE RATIO_GOAL [DIFFERENCE_GOAL]: one row,
# from seconds; DIFFERENCE_GOAL is in milliseconds.
compare() {
    ratio=$(awk -v s="$2" -v r="$3" 'BEGIN { printf "%.2f", s / r }')
    echo "$1"
    printf '  seedwell %9s ms   against %9s ms   ratio %5s (goal %s at most: %s)\n' \
        "$(ms "$2")" "$(ms "$3")" "$ratio" "$5" "$(verdict "$ratio" "$5")"
    if [ $# -ge 6 ]; then
        printf '  fixed cost %7s ms (goal %s ms at most: %s)\n' \
            "$(ms "$4")" "$6" "$(verdict "$(ms "$4")" "$6")"
    else
        printf '  difference %7s ms\n' "$(ms "$4")"
    fi
}

echo
echo "seedwell $(git -C "$top" describe --always --dirty 2>/dev/null || echo '(no git)')," \
    "processors $cpus, $rounds rounds of $runs runs ($large_rounds of $large_runs for 16 MiB);" \
    "load average $load_before at the start, $(cut -d ' ' -f 1-3 /proc/loadavg) at the end"
echo "Both sides started the same argument vectors: $quick_children programs on the" \
    "16 x /bin/true file, $default_children on the default file; both started them with $start."
echo "Medians; the difference is the median of paired differences."
echo
compare "16 x /bin/true: seedwell -X against spawn_reference" \
    "$(figure quick 'm("seedwell")')" "$(figure quick 'm("reference")')" \
    "$(figure quick 'paired("seedwell"; "reference")')" 1.35 4.0
echo "floor: run_floor against a bare process (spawn_reference on an empty file)"
printf '  run_floor %8s ms   bare process %6s ms\n' \
    "$(ms "$(figure quick 'm("floor")')")" "$(ms "$(figure quick 'm("bare")')")"
printf '  difference %7s ms (the least fixed cost a run can have)\n' \
    "$(ms "$(figure quick 'paired("floor"; "bare")')")"
printf '  of which the disk %s ms: run_floor saving to a memory file system, %s ms\n' \
    "$(ms "$(figure quick 'paired("floor"; "floor-memory")')")" \
    "$(ms "$(figure quick 'm("floor-memory")')")"
default_s=$(figure default 'm("seedwell")')
compare "default command file ($default_children commands): seedwell -X against spawn_reference" \
    "$default_s" "$(figure default 'm("reference")')" \
    "$(figure default 'paired("seedwell"; "reference")')" 1.03
printf '  seedwell alone %9s ms (goal 40 ms at most: %s)\n' \
    "$(ms "$default_s")" "$(verdict "$default_s" 0.040)"
compare "16 MiB hexadecimal: seedwell -x -b $large against openssl rand -hex $large" \
    "$(figure large 'm("seedwell-hex")')" "$(figure large 'm("openssl-hex")')" \
    "$(figure large 'paired("seedwell-hex"; "openssl-hex")')" 0.08
compare "16 MiB binary: seedwell -X -b $large against openssl rand -out /dev/null $large, then spawn_reference" \
    "$(figure large 'm("seedwell-binary")')" \
    "$(figure large 'm("openssl-binary") + m("reference")')" \
    "$(figure large '[range(0; $t["seedwell-binary"] | length) as $i
        | $t["seedwell-binary"][$i] - $t["openssl-binary"][$i] - $t.reference[$i]] | median')" 1.0
limit_kib=$((large / 1024 + 6144))
echo "peak resident memory, the largest of 10 runs and of both formats"
echo "  default run      $peak_kib KiB (goal 5120 KiB at most: $(verdict "$peak_kib" 5120))"
echo "  16 MiB outputs   $large_peak_kib KiB (goal $limit_kib KiB at most:" \
    "$(verdict "$large_peak_kib" "$limit_kib"))"
worst_s=$(figure deaf 'm("seedwell")')
echo "worst case: 16 commands that ignore SIGINT and sleep 10 s, median of 3 runs"
printf '  seedwell %8.2f s (goal 4.96 s at most: %s)\n' "$worst_s" "$(verdict "$worst_s" 4.96)"
echo "seedwell-check on the default command file"
tail -n 3 "$work/check.out" | sed 's/^/  /'
echo "  exit status $check_status (goal 0: $(verdict "$check_status" 0))"
