#!/usr/bin/env bash
# The processor time per exit of the two sources of the kernel's exit records, interleaved round by round
# (each round starts with the other source): the taskstats listener and the BPF ring buffer, each in
# bench/exits_rate while bench/exit_forker makes RATE processes a second for SPAN seconds. Per record heard
# (every process that ended on the machine): the consumer's own processor time (its threads and its takes),
# and the BPF programs' run time in the kernel (kernel.bpf_stats_enabled is turned on for the run and put
# back after). Prints each run's figures, then the medians.
#
#   bench/exits-bpf-cost.sh BENCH_DIR        (the folder holding exits_rate and exit_forker)
#   RATE=2000 SPAN=10 ROUNDS=5 bench/exits-bpf-cost.sh build/bench
set -euo pipefail
[[ $(id -u) == 0 ]] || { echo "needs root" >&2; exit 1; }
(($# == 1)) || { echo "usage: $0 BENCH_DIR" >&2; exit 2; }
dir=$1
rate=${RATE:-2000}
span=${SPAN:-10}
rounds=${ROUNDS:-5}
stats=$(cat /proc/sys/kernel/bpf_stats_enabled)
echo 1 >/proc/sys/kernel/bpf_stats_enabled
work=$(mktemp -d)
trap 'echo "$stats" >/proc/sys/kernel/bpf_stats_enabled; rm -rf "$work"' EXIT

sources=(taskstats bpf)
for ((round = 1; round <= rounds; round++)); do
    for ((i = 0; i < 2; i++)); do
        source=${sources[$(((i + round) % 2))]}
        echo "== $source round $round ($(cut -d' ' -f1 /proc/loadavg) load)"
        "$dir/exits_rate" "$source" "$dir/exit_forker" "$rate" "$span" | tee "$work/out" | sed 's/^/  /'
        sed -n 's/.*both \([0-9.]*\) us a record.*/\1/p' "$work/out" >>"$work/$source.consumer"
        sed -n 's/^bpf programs .* ms (\([0-9.]*\) us a record); all \([0-9.]*\) us a record/\1 \2/p' "$work/out" \
            >>"$work/$source.programs"
    done
done
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "== medians over $rounds rounds at $rate exits a second"
for source in "${sources[@]}"; do
    printf '%-9s consumer %s us a record' "$source" "$(median <"$work/$source.consumer")"
    if [[ -s $work/$source.programs ]]; then
        printf ', bpf programs %s us a record, all %s us a record' "$(cut -d' ' -f1 "$work/$source.programs" | median)" \
            "$(cut -d' ' -f2 "$work/$source.programs" | median)"
    fi
    echo
done
