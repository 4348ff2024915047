#!/usr/bin/env bash
# The sampler's steady tick of two builds, run at the same moment round by round: both walk the same processes
# under the same load, which on a shared machine changes more between two runs taken in turn than the builds
# differ. Each round starts both bench/sampler_ticks programs together (which one is started first alternates),
# and takes each one's median steady tick (the third on) and its share of a core over the run (user and
# system time over the wall time, the exit records' listener included; BPF programs, which run in the kernel
# outside the program's own time, are not). Last, per build, the medians over the rounds and the median of the
# rounds' ratios B/A.
#
#   bench/sampler-pairs.sh BENCH_DIR_A BENCH_DIR_B            (folders holding sampler_ticks)
#   ROUNDS=5 TICKS=12 PACE=2 bench/sampler-pairs.sh /work/old/build/bench build/bench
# KORVISTA_NO_EXIT_RECORDS=1 in the environment leaves the exit records out of both.
set -euo pipefail
(($# == 2)) || { echo "usage: $0 BENCH_DIR_A BENCH_DIR_B" >&2; exit 2; }
rounds=${ROUNDS:-5}
ticks=${TICKS:-12}
pace=${PACE:-2}
builds=("$1" "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One line per round: A's tick ms, B's, A's % of a core, B's, the load, the processes on the machine.
results=$work/results
: >"$results"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((round = 1; round <= rounds; round++)); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    processes=$(ls /proc | grep -c '^[0-9]' || true)
    pids=()
    for ((k = 0; k < 2; k++)); do
        i=$(((k + round) % 2))
        /usr/bin/time -f '%e %U %S' -o "$work/time$i" "${builds[$i]}/sampler_ticks" --ticks "$ticks" --pace "$pace" \
            --each 1 2>"$work/ticks$i" >/dev/null &
        pids+=($!)
    done
    wait "${pids[@]}"
    row=()
    for i in 0 1; do
        row+=("$(awk '$1 == "tick" { n++; if (n > 2) print $4 }' "$work/ticks$i" | median)")
    done
    for i in 0 1; do
        row+=("$(awk '{ printf "%.3f", ($2 + $3) * 100 / $1 }' "$work/time$i")")
    done
    echo "${row[*]} $load $processes" >>"$results"
    printf 'round %d (load %s, %d processes): tick A %.2f ms, B %.2f ms; share A %.2f%%, B %.2f%%\n' \
        "$round" "$load" "$processes" "${row[@]}"
done

echo
echo "medians over $rounds rounds (loads $(awk '{ print $5 }' "$results" | sort -g | sed -n '1p;$p' | paste -sd- -))"
for i in 0 1; do
    printf '%s %-40s tick %6.2f ms, %5.2f%% of a core\n' "$([ $i = 0 ] && echo A || echo B)" "${builds[$i]}" \
        "$(awk -v c=$((i + 1)) '{ print $c }' "$results" | median)" \
        "$(awk -v c=$((i + 3)) '{ print $c }' "$results" | median)"
done
printf 'B/A: tick %.3f, share %.3f (medians of the rounds'"'"' ratios)\n' \
    "$(awk '$1 > 0 { print $2 / $1 }' "$results" | median)" "$(awk '$3 > 0 { print $4 / $3 }' "$results" | median)"
