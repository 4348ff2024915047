#!/usr/bin/env bash
# Processor time per refresh of Korvista's sampler (every reader of a foreground tick, child processes
# included: bench/sampler_ticks) against `top -b -d 1`, interleaved in one run: first at this machine's own
# process count, then with extra sleeping processes that the script starts and ends itself.
#
#   bench/sampler-vs-top.sh [build folder]        (default: build)
#   TICKS=10 ROUNDS=3 EXTRA=2000 bench/sampler-vs-top.sh
#   SAMPLER=/other/build/bench/sampler_ticks bench/sampler-vs-top.sh   (another build's sampler)
#
# Each side's cost per refresh is (time of TICKS+1 refreshes - time of 1 refresh) / TICKS, so the start of
# either program (loading, the first full read) is left out of both. Times are user + system processor time
# of the program and its children, as the shell's `time` reports them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ticks=${TICKS:-10}
rounds=${ROUNDS:-3}
extra=${EXTRA:-2000}
ticker=${SAMPLER:-$build/bench/sampler_ticks}

[ -x "$ticker" ] || { echo "no $ticker: build the benchmarks first (cmake --build $build)" >&2; exit 1; }
command -v top >/dev/null || { echo "top is missing (Debian package procps)" >&2; exit 1; }

# Processor seconds (user + system, children included) that a command takes.
cpu() {
    local TIMEFORMAT='%3U %3S'
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }'
}

processes() { ls /proc | grep -c '^[0-9]'; }

# Prints "sampler_ms top_ms": processor time per refresh over the rounds.
measure() {
    local times=() r
    for ((r = 0; r < rounds; r++)); do
        times+=("$(cpu "$ticker" --ticks $((ticks + 1)) --pace 1)")
        times+=("$(cpu top -b -d 1 -n $((ticks + 1)))")
        times+=("$(cpu "$ticker" --ticks 1)")
        times+=("$(cpu top -b -n 1)")
    done
    printf '%s\n' "${times[@]}" | awk -v n=$((ticks * rounds)) '
        { side = (NR - 1) % 2; many = int((NR - 1) / 2) % 2 == 0; t[side] += many ? $1 : -$1 }
        END { printf "%.3f %.3f\n", t[0] * 1000 / n, t[1] * 1000 / n }'
}

report() {
    local label=$1 count=$2 s=$3 t=$4
    awk -v l="$label" -v c="$count" -v s="$s" -v t="$t" \
        'BEGIN { printf "%-28s %6d processes   sampler %7.2f ms   top %7.2f ms   ratio %5.2fx\n", l, c, s, t, s / t }'
}

echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg), $ticks refreshes x $rounds rounds per side"

count=$(processes)
read -r s t < <(measure)
report "this machine" "$count" "$s" "$t"

sleepers=()
finish() { [ ${#sleepers[@]} -eq 0 ] || kill "${sleepers[@]}" 2>/dev/null || true; }
trap finish EXIT
for ((i = 0; i < extra; i++)); do
    sleep 100000 &
    sleepers+=($!)
done
count=$(processes)
read -r s t < <(measure)
report "with $extra sleeping more" "$count" "$s" "$t"
