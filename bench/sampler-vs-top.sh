#!/usr/bin/env bash
# Processor time of Korvista's sampler (every reader of a foreground tick, child processes included:
# bench/sampler_ticks) against `top`, interleaved in one run: first at this machine's own process count, then
# with extra sleeping processes that the script starts and ends itself. Three figures each:
#   per refresh     (time of TICKS+1 refreshes - time of 1 refresh) / TICKS, against `top -b -d 1`: the start
#                   of either program (loading, the first full read) left out of both;
#   first refresh   one refresh from the program's start (`sampler_ticks --ticks 1` against `top -b -n 1`);
#   korv            the summary report (two samples 2 s apart, its rates from the second) against
#                   `top -b -n 2 -d 2`, which shows rates after the same wait.
# The first two are over all rounds; the first refresh and korv print min/median/max of the rounds.
#
#   bench/sampler-vs-top.sh [build folder]        (default: build)
#   TICKS=10 ROUNDS=3 EXTRA=2000 bench/sampler-vs-top.sh
#   SAMPLER=/other/build/bench/sampler_ticks KORV=/other/build/Sources/korv bench/sampler-vs-top.sh
#
# Times are user + system processor time of the program and its children, as the shell's `time` reports them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ticks=${TICKS:-10}
rounds=${ROUNDS:-3}
extra=${EXTRA:-2000}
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
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }'
}

processes() { ls /proc | grep -c '^[0-9]'; }

# Milliseconds per refresh over all rounds ("sampler top"), then the rounds' first refreshes and korv runs,
# one line each: "first <sampler> <top>" and "korv <korv> <top>".
measure() {
    local times=() r
    for ((r = 0; r < rounds; r++)); do
        times+=("$(cpu "$ticker" --ticks $((ticks + 1)) --pace 1)")
        times+=("$(cpu top -b -d 1 -n $((ticks + 1)))")
        times+=("$(cpu "$ticker" --ticks 1)")
        times+=("$(cpu top -b -n 1)")
        times+=("$(HOME=$home cpu "$korv")")
        times+=("$(cpu top -b -n 2 -d 2)")
    done
    printf '%s\n' "${times[@]}" | awk -v n=$((ticks * rounds)) '
        { k = (NR - 1) % 6 }
        k < 2 { t[k] += $1 }
        k >= 2 && k < 4 { t[k - 2] -= $1 }
        k == 2 || k == 3 { first[k] = first[k] " " $1 * 1000 }
        k == 4 || k == 5 { korv[k] = korv[k] " " $1 * 1000 }
        k == 5 { print "first" first[2] " |" first[3]; print "korv" korv[4] " |" korv[5]; delete first; delete korv }
        END { printf "steady %.3f %.3f\n", t[0] * 1000 / n, t[1] * 1000 / n }'
}

# min/median/max of the numbers given.
spread() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.0f/%.0f/%.0f", v[1], v[int((NR + 1) / 2)], v[NR] }'
}

report() {
    local label=$1 count=$2 lines=$3 s t
    read -r _ s t < <(grep '^steady' <<<"$lines")
    awk -v l="$label" -v c="$count" -v s="$s" -v t="$t" \
        'BEGIN { printf "%-28s %6d processes   per refresh: sampler %7.2f ms   top %7.2f ms   ratio %5.2fx\n", l, c, s, t, s / t }'
    local kind ours=() peers=()
    for kind in first korv; do
        ours=()
        peers=()
        while read -r line; do
            ours+=("$(awk -F'|' '{ print $1 }' <<<"$line" | awk '{ print $2 }')")
            peers+=("$(awk -F'|' '{ print $2 }' <<<"$line" | awk '{ print $1 }')")
        done < <(grep "^$kind " <<<"$lines")
        local a b
        a=$(spread "${ours[@]}")
        b=$(spread "${peers[@]}")
        local ratio
        ratio=$(printf '%s %s\n' "${a#*/}" "${b#*/}" | awk '{ split($1, x, "/"); split($2, y, "/"); printf "%.2f", x[1] / y[1] }')
        if [ "$kind" = first ]; then
            printf '%-28s %6s            first refresh ms (min/median/max): sampler %s   top -n 1 %s   median ratio %sx\n' "" "" "$a" "$b" "$ratio"
        else
            printf '%-28s %6s            korv summary ms (min/median/max):  korv %s   top -n 2 -d 2 %s   median ratio %sx\n' "" "" "$a" "$b" "$ratio"
        fi
    done
}

echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg), $ticks refreshes x $rounds rounds per side"

count=$(processes)
report "this machine" "$count" "$(measure)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

for ((i = 0; i < extra; i++)); do
    sleep 100000 &
    sleepers+=($!)
done
count=$(processes)
report "with $extra sleeping more" "$count" "$(measure)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
