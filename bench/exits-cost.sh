#!/usr/bin/env bash
# The kernel listener's processor time per exit and the sampler's tick, at several rates of ended processes,
# for two or more builds interleaved round by round (so a machine whose load changes treats them alike).
# Needs root (the kernel's records are root's).
#   - bench/exits_rate kernel: the listener's own thread and the takes, per record heard (every process that
#     ended on the machine), over SPAN seconds at each RATE (0: no forker, the machine's own ends), with the
#     run time of its BPF programs where the listener is one (they run in the kernel at each task's end,
#     outside every process's own time), and the rate the forker reached;
#   - bench/sampler_ticks --pace 2 --each 1: the sampler's steady ticks (the third on) while the forker runs at
#     the same rate, its processor time per tick; and the whole program's processor time over the run (every
#     tick and the listener's thread between them, as the hidden application's sampler, its BPF programs
#     added) beside `top -b -d 2` run over the same span.
# Last, per rate and build, the medians over the rounds.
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
# One line per run: rate, build, listener us a record (its threads and takes), the same with its BPF programs,
# the forker's reached rate, sampler tick ms, sampler % of a core (BPF programs included), top's %, load.
results=$work/results
: >"$results"

for rate in $rates; do
    for ((round = 1; round <= rounds; round++)); do
        # Each round starts with the next build in turn.
        for ((i = 0; i < ${#builds[@]}; i++)); do
            dir=${builds[$(((i + round) % ${#builds[@]}))]}
            load=$(cut -d' ' -f1 /proc/loadavg)
            echo "== rate $rate round $round $dir ($load load)"
            "$dir/exits_rate" kernel "$dir/exit_forker" "$rate" "$span" >"$work/listener"
            sed 's/^/  /' "$work/listener"
            forker=
            if ((rate > 0)); then
                "$dir/exit_forker" "$rate" $((ticks * 2 + 4)) >/dev/null &
                forker=$!
            fi
            /usr/bin/time -f '%U %S' -o "$work/toptime" top -b -d 2 -n "$ticks" >/dev/null &
            topper=$!
            start=$(date +%s.%N)
            /usr/bin/time -f '%U %S' -o "$work/time" "$dir/sampler_ticks" --ticks "$ticks" --pace 2 --each 1 \
                --bpf 1 2>"$work/ticks" >"$work/sampled"
            wall=$(echo "$(date +%s.%N) - $start" | bc)
            wait "$topper"
            tick=$(awk 'NR > 2 && $1 == "tick" { t += $4; n++ } END { printf "%.3f", t / n }' "$work/ticks")
            bpf=$(awk '/^bpf programs/ { print $3 / 1000 } END { if (!NR) print 0 }' "$work/sampled")
            bpf=${bpf:-0}
            read -r user system <"$work/time"
            read -r top_user top_system <"$work/toptime"
            sampler=$(echo "($user + $system + $bpf) * 100 / $wall" | bc -l)
            top=$(echo "($top_user + $top_system) * 100 / $wall" | bc -l)
            printf '  sampler tick %.2f ms (%d steady ticks), sampler_ticks %.2f%% of a core (BPF %.3f s), top -d 2 %.2f%%, over %.0f s\n' \
                "$tick" $((ticks - 2)) "$sampler" "$bpf" "$top" "$wall"
            [ -z "$forker" ] || wait "$forker"
            awk -v rate="$rate" -v dir="$dir" -v tick="$tick" -v sampler="$sampler" -v top="$top" -v load="$load" '
                /listener thread/ { for (i = 1; i <= NF; i++) if ($i == "both") both = $(i + 1) }
                /^bpf programs/ { for (i = 1; i <= NF; i++) if ($i == "all") all = $(i + 1) }
                /^forker made/ { reached = substr($(NF - 2), 2) }
                /^[0-9]+ [0-9.]+$/ { reached = $1 / $2 }
                END { if (all == "") all = both
                      printf "%s %s %s %s %s %s %s %s %s\n", rate, dir, both + 0, all + 0, reached + 0, tick + 0,
                             sampler + 0, top + 0, load }' "$work/listener" >>"$results"
        done
    done
done

# The medians over the rounds, per rate and build.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "medians over $rounds rounds (loads $(awk '{ print $9 }' "$results" | sort -g | sed -n '1p;$p' | paste -sd- -))"
printf '%-6s %-40s %10s %10s %10s %9s %10s %8s\n' rate build "listen us" "+BPF us" "reached/s" "tick ms" "sampler %" "top %"
for rate in $rates; do
    for dir in "${builds[@]}"; do
        row=()
        for column in 3 4 5 6 7 8; do
            row+=("$(awk -v r="$rate" -v d="$dir" -v c="$column" '$1 == r && $2 == d { print $c }' "$results" | median)")
        done
        printf '%-6s %-40s %10.2f %10.2f %10.0f %9.2f %10.2f %8.2f\n' "$rate" "$dir" "${row[@]}"
    done
done
