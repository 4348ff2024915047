#!/usr/bin/env bash
# Processor time of Korvista's sampler (every reader of a foreground tick, child processes included:
# bench/sampler_ticks) against `top`, interleaved in one run, at each process count of SIZES in turn: sleeping
# processes that the script starts and ends itself make up what this machine lacks (a count it already has is
# measured as it is). Three figures each:
#   per refresh     (time of TICKS+1 refreshes - time of 1 refresh) / TICKS, against `top -b -d 1`: the start
#                   of either program (loading, the first full read) left out of both;
#   first refresh   one refresh from the program's start (`sampler_ticks --ticks 1` against `top -b -n 1`);
#   korv            the summary report (two samples 2 s apart, its rates from the second) against
#                   `top -b -n 2 -d 2`, which shows rates after the same wait.
# Each prints min/median/max of the rounds and the ratio of the medians.
#
#   bench/sampler-vs-top.sh [build folder]        (default: build)
#   TICKS=10 ROUNDS=3 SIZES="300 2300 7300" bench/sampler-vs-top.sh
#   SAMPLER=/other/build/bench/sampler_ticks KORV=/other/build/Sources/korv bench/sampler-vs-top.sh
#
# Times are user + system processor time of the program and its children, as the shell's `time` reports them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ticks=${TICKS:-10}
rounds=${ROUNDS:-3}
sizes=${SIZES:-300 2300 7300}
ticker=${SAMPLER:-$build/bench/sampler_ticks}
korv=${KORV:-$build/Sources/korv}

[ -x "$ticker" ] || { echo "no $ticker: build the benchmarks first (cmake --build $build)" >&2; exit 1; }
[ -x "$korv" ] || { echo "no $korv: build korv first (cmake --build $build --target korv)" >&2; exit 1; }
command -v top >/dev/null || { echo "top is missing (Debian package procps)" >&2; exit 1; }

home=$(mktemp -d)  # korv's own: it reads and writes nothing of the user's
sleepers=()
finish() {
    [ ${#sleepers[@]} -eq 0 ] || kill "${sleepers[@]}" 2>/dev/null || true
    rm -rf "$home"
}
trap finish EXIT

# Processor seconds (user + system, children included) that a command takes.
cpu() {
    local TIMEFORMAT='%3U %3S'
    { time "$@" >"$home/cpu.out" 2>&1; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }'
}

processes() { ls /proc | grep -c '^[0-9]'; }

# One line per round and figure, in milliseconds: "steady <sampler> <top>" (per refresh), "first <sampler>
# <top>" and "korv <korv> <top>".
measure() {
    local r ticker_all top_all ticker_one top_one korv_run top_two
    for ((r = 0; r < rounds; r++)); do
        ticker_all=$(cpu "$ticker" --ticks $((ticks + 1)) --pace 1)
        top_all=$(cpu top -b -d 1 -n $((ticks + 1)))
        ticker_one=$(cpu "$ticker" --ticks 1)
        top_one=$(cpu top -b -n 1)
        korv_run=$(HOME=$home cpu "$korv")
        top_two=$(cpu top -b -n 2 -d 2)
        awk -v n="$ticks" -v a="$ticker_all" -v b="$top_all" -v c="$ticker_one" -v d="$top_one" \
            -v e="$korv_run" -v f="$top_two" 'BEGIN {
                printf "steady %.3f %.3f\n", (a - c) * 1000 / n, (b - d) * 1000 / n
                printf "first %.3f %.3f\n", c * 1000, d * 1000
                printf "korv %.3f %.3f\n", e * 1000, f * 1000 }'
    done
}

# min/median/max of the numbers given.
spread() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f/%.1f/%.1f", v[1], v[int((NR + 1) / 2)], v[NR] }'
}

report() {
    local count=$1 lines=$2 kind ours peers a b ratio label peer
    printf '%6d processes (load %s)\n' "$count" "$(cut -d' ' -f1-3 /proc/loadavg)"
    for kind in steady first korv; do
        ours=()
        peers=()
        while read -r _ x y; do
            ours+=("$x")
            peers+=("$y")
        done < <(grep "^$kind " <<<"$lines")
        a=$(spread "${ours[@]}")
        b=$(spread "${peers[@]}")
        ratio=$(printf '%s %s\n' "$a" "$b" | awk '{ split($1, x, "/"); split($2, y, "/"); printf "%.2f", x[2] / y[2] }')
        case $kind in
            steady) label="per refresh ms   sampler" peer="top -d 1" ;;
            first) label="first refresh ms sampler" peer="top -n 1" ;;
            korv) label="korv summary ms  korv   " peer="top -n 2 -d 2" ;;
        esac
        printf '    %s %-20s %-13s %-20s median ratio %sx\n' "$label" "$a" "$peer" "$b" "$ratio"
    done
}

echo "machine: $(nproc) processors, $ticks refreshes x $rounds rounds per side; figures min/median/max"

for size in $sizes; do
    missing=$((size - $(processes)))
    for ((i = 0; i < missing; i++)); do
        sleep 100000 &
        sleepers+=($!)
    done
    count=$(processes)
    report "$count" "$(measure)"
done
