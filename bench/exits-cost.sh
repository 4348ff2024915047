#!/usr/bin/env bash
# The kernel listener's processor time per exit and the sampler's tick, at several rates of ended processes,
# for two or more builds interleaved round by round (so a machine whose load changes treats them alike).
# Needs root (the kernel's records are root's).
#   - bench/exits_rate kernel: the listener's own thread and the takes, per record heard (every process that
#     ended on the machine), over SPAN seconds at each RATE (0: no forker, the machine's own ends);
#   - bench/sampler_ticks --pace 2 --each 1: the sampler's steady ticks (the third on) while the forker runs at
#     the same rate, its processor time per tick; and the whole program's processor time over the run (every
#     tick and the listener's thread between them, as the hidden application's sampler) beside `top -b -d 2`
#     run over the same span.
#
#   bench/exits-cost.sh BUILD_BENCH_DIR [BUILD_BENCH_DIR ...]     (folders holding exits_rate, exit_forker,
#                                                                  sampler_ticks)
#   RATES="0 100 2000 50000" SPAN=10 ROUNDS=3 TICKS=7 bench/exits-cost.sh /tmp/old build/bench
set -euo pipefail
[[ $(id -u) == 0 ]] || { echo "needs root" >&2; exit 1; }
(($# > 0)) || { echo "usage: $0 BENCH_DIR [BENCH_DIR ...]" >&2; exit 2; }
rates=${RATES:-0 100 2000 50000}
span=${SPAN:-10}
rounds=${ROUNDS:-3}
ticks=${TICKS:-7}
builds=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for rate in $rates; do
    for ((round = 1; round <= rounds; round++)); do
        # Each round starts with the next build in turn.
        for ((i = 0; i < ${#builds[@]}; i++)); do
            dir=${builds[$(((i + round) % ${#builds[@]}))]}
            echo "== rate $rate round $round $dir ($(cut -d' ' -f1 /proc/loadavg) load)"
            "$dir/exits_rate" kernel "$dir/exit_forker" "$rate" "$span" | sed 's/^/  /'
            forker=
            if ((rate > 0)); then
                "$dir/exit_forker" "$rate" $((ticks * 2 + 4)) >/dev/null &
                forker=$!
            fi
            /usr/bin/time -f '%U %S' -o "$work/toptime" top -b -d 2 -n "$ticks" >/dev/null &
            topper=$!
            start=$(date +%s.%N)
            /usr/bin/time -f '%U %S' -o "$work/time" "$dir/sampler_ticks" --ticks "$ticks" --pace 2 --each 1 \
                2>"$work/ticks" >/dev/null
            wall=$(echo "$(date +%s.%N) - $start" | bc)
            wait "$topper"
            awk 'NR > 2 && $1 == "tick" { t += $4; n++ } END { printf "  sampler tick %.2f ms (%d steady ticks)", t / n, n }' \
                "$work/ticks"
            read -r user system <"$work/time"
            read -r top_user top_system <"$work/toptime"
            printf ', sampler_ticks %.2f%% of a core, top -d 2 %.2f%%, over %.0f s\n' \
                "$(echo "($user + $system) * 100 / $wall" | bc -l)" \
                "$(echo "($top_user + $top_system) * 100 / $wall" | bc -l)" "$wall"
            [ -z "$forker" ] || wait "$forker"
        done
    done
done
