#!/usr/bin/env bash
# The kernel listener's processor time per exit and the sampler's tick, at several rates of ended processes,
# for two or more builds interleaved round by round (so a machine whose load changes treats them alike).
# Needs root (the kernel's records are root's).
#   - bench/exits_rate kernel: the listener's own thread and the takes, per record heard (every process that
#     ended on the machine), over SPAN seconds at each RATE (0: no forker, the machine's own ends), with the
#     cost of its BPF programs where the listener is one (they run in the kernel at every context switch and
#     every exit, outside every process's own time), and the rate the forker reached;
#   - bench/sampler_ticks --pace 2 --each 1: the sampler's steady ticks (the third on) while the forker runs at
#     the same rate, its processor time per tick; and the whole program's processor time over the run (every
#     tick and the listener's thread between them, as the hidden application's sampler, its BPF programs
#     added) beside `top -b -d 2` run over the same span.
# The BPF programs' cost is given two ways. "+BPF" (the figure that counts): their true kernel cost, estimated
# as (the machine's context switches over the run, /proc/stat ctxt) x the cost per switch + (processes and
# threads made, /proc/stat processes) x the cost per exit, both measured first by bench/bpf_cost on each
# build's generated/bpf/BpfExitRecords.bpf.o (beside BENCH_DIR's parent; BPF_COST names the program, default
# this tree's build/bench/bpf_cost; BPF_COST_ROUNDS its rounds, default 15; a build without the object: none).
# "stats": the kernel's own run-time count (kernel.bpf_stats_enabled, read by exits_rate and sampler_ticks),
# which times every run with two clock reads and so weighs a run that returns at once many times over.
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
# One line per run: rate, build, listener us a record (its threads and takes), the same with its BPF programs
# (estimated), the forker's reached rate, sampler tick ms, sampler % of a core (BPF programs estimated
# included), top's %, load, listener with BPF by the stats count, sampler % by the stats count.
results=$work/results
: >"$results"
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bpf-costs.sh"
bench_builds=()
for dir in "${builds[@]}"; do bench_builds+=("$dir/.."); done
measure_bpf_costs "${bench_builds[@]}"

for rate in $rates; do
    for ((round = 1; round <= rounds; round++)); do
        # Each round starts with the next build in turn.
        for ((i = 0; i < ${#builds[@]}; i++)); do
            dir=${builds[$(((i + round) % ${#builds[@]}))]}
            load=$(cut -d' ' -f1 /proc/loadavg)
            echo "== rate $rate round $round $dir ($load load)"
            read -r switch_ns exit_ns < <(costs_of "$dir/..")
            read -r c0 p0 < <(switches_made)
            "$dir/exits_rate" kernel "$dir/exit_forker" "$rate" "$span" >"$work/listener"
            read -r c1 p1 < <(switches_made)
            sed 's/^/  /' "$work/listener"
            # The programs' estimated cost over the listener's run, in ns; per record below.
            listen_bpf=$(echo "$((c1 - c0)) * $switch_ns + $((p1 - p0)) * $exit_ns" | bc -l)
            forker=
            if ((rate > 0)); then
                "$dir/exit_forker" "$rate" $((ticks * 2 + 4)) >/dev/null &
                forker=$!
            fi
            /usr/bin/time -f '%U %S' -o "$work/toptime" top -b -d 2 -n "$ticks" >/dev/null &
            topper=$!
            read -r c0 p0 < <(switches_made)
            start=$(date +%s.%N)
            /usr/bin/time -f '%U %S' -o "$work/time" "$dir/sampler_ticks" --ticks "$ticks" --pace 2 --each 1 \
                --bpf 1 2>"$work/ticks" >"$work/sampled"
            wall=$(echo "$(date +%s.%N) - $start" | bc)
            read -r c1 p1 < <(switches_made)
            wait "$topper"
            tick=$(awk 'NR > 2 && $1 == "tick" { t += $4; n++ } END { printf "%.3f", t / n }' "$work/ticks")
            bpf=$(awk '/^bpf programs/ { print $3 / 1000 } END { if (!NR) print 0 }' "$work/sampled")
            bpf=${bpf:-0}
            read -r user system <"$work/time"
            read -r top_user top_system <"$work/toptime"
            estimated=$(echo "($((c1 - c0)) * $switch_ns + $((p1 - p0)) * $exit_ns) / 1000000000" | bc -l)
            sampler=$(echo "($user + $system + $estimated) * 100 / $wall" | bc -l)
            sampler_stats=$(echo "($user + $system + $bpf) * 100 / $wall" | bc -l)
            top=$(echo "($top_user + $top_system) * 100 / $wall" | bc -l)
            printf '  sampler tick %.2f ms (%d steady ticks), sampler_ticks %.2f%% of a core (BPF %.3f s: %.0f switches/s x %.1f ns + %.0f exits/s x %.1f ns; by the stats count %.3f s, %.2f%%), top -d 2 %.2f%%, over %.0f s\n' \
                "$tick" $((ticks - 2)) "$sampler" "$estimated" "$(echo "$((c1 - c0)) / $wall" | bc -l)" "$switch_ns" \
                "$(echo "$((p1 - p0)) / $wall" | bc -l)" "$exit_ns" "$bpf" "$sampler_stats" "$top" "$wall"
            [ -z "$forker" ] || wait "$forker"
            awk -v rate="$rate" -v dir="$dir" -v tick="$tick" -v sampler="$sampler" -v top="$top" -v load="$load" \
                -v bpfns="$listen_bpf" -v stats="$sampler_stats" '
                /listener thread/ { for (i = 1; i <= NF; i++) if ($i == "both") both = $(i + 1) }
                /^records [0-9]/ { records = $2 }
                /^bpf programs/ { for (i = 1; i <= NF; i++) if ($i == "all") all = $(i + 1) }
                /^forker made/ { reached = substr($(NF - 2), 2) }
                /^[0-9]+ [0-9.]+$/ { reached = $1 / $2 }
                END { if (all == "") all = both
                      est = both + (records > 0 ? bpfns / records / 1000 : 0)
                      printf "  listener with its BPF programs (estimated) %.2f us a record\n", est > "/dev/stderr"
                      printf "%s %s %s %s %s %s %s %s %s %s %s\n", rate, dir, both + 0, est, reached + 0, tick + 0,
                             sampler + 0, top + 0, load, all + 0, stats + 0 }' "$work/listener" >>"$results"
        done
    done
done

# The medians over the rounds, per rate and build.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "medians over $rounds rounds (loads $(awk '{ print $9 }' "$results" | sort -g | sed -n '1p;$p' | paste -sd- -))"
printf '%-6s %-40s %10s %10s %10s %9s %10s %8s %10s %10s\n' rate build "listen us" "+BPF us" "reached/s" "tick ms" \
    "sampler %" "top %" "stats us" "stats %"
for rate in $rates; do
    for dir in "${builds[@]}"; do
        row=()
        for column in 3 4 5 6 7 8 10 11; do
            row+=("$(awk -v r="$rate" -v d="$dir" -v c="$column" '$1 == r && $2 == d { print $c }' "$results" | median)")
        done
        printf '%-6s %-40s %10.2f %10.2f %10.0f %9.2f %10.2f %8.2f %10.2f %10.2f\n' "$rate" "$dir" "${row[@]}"
    done
done
