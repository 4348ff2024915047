#!/usr/bin/env bash
# The exit records while RATE processes end a second (default 10,000) for SPAN seconds (default 20): the
# helper's processor time (its BPF programs' run time added where its listener is one) and peak memory
# serving one and then two allowed users who each take once a second, with each user's readings (with
# records, said estimated, silent); then a storm of STORM_RATE a second (default 3,380) for 18 s, about 60,000
# processes, through the helper for one allowed user. First (KERNEL=0 leaves it out) the kernel listener's
# records heard and lost at RATE. Each run says the rate the forker reached. Several builds given run interleaved,
# ROUNDS rounds (default 1), each step of a round for every build in turn, each round starting with the next
# build; last the medians over the rounds, per build. Needs root (the kernel's records are root's; the users
# are switched to). The helper's BPF programs count by their true kernel cost, estimated as (the machine's
# context switches over the run, /proc/stat ctxt) x the cost per switch + (processes and threads made,
# /proc/stat processes) x the cost per exit, both measured first by bench/bpf_cost on each build's
# generated/bpf/BpfExitRecords.bpf.o (BPF_COST names the program, default this tree's build/bench/bpf_cost;
# BPF_COST_ROUNDS its rounds, default 15); the kernel's own run-time count (which times every run with two
# clock reads, and so weighs a run that returns at once many times over) is shown beside as "stats".
#
#   bench/exits-at-rate.sh [BUILD ...]                    (build folders; default $BUILD, else build)
#   ROUNDS=3 SPAN=15 KERNEL=0 bench/exits-at-rate.sh /work/old/x/build build
set -euo pipefail
RATE=${RATE:-10000}
SPAN=${SPAN:-20}
STORM_RATE=${STORM_RATE:-3380}
STORM_SPAN=${STORM_SPAN:-18}
ROUNDS=${ROUNDS:-1}
KERNEL=${KERNEL:-1}
[[ $(id -u) == 0 ]] || { echo "needs root" >&2; exit 1; }
builds=("$@")
((${#builds[@]} > 0)) || builds=("${BUILD:-build}")
for b in "${builds[@]}"; do
    for p in bench/exits_rate bench/exit_forker Sources/KorvistaHelper; do
        [ -x "$b/$p" ] || { echo "no $b/$p: build exits_rate and KorvistaHelper there" >&2; exit 1; }
    done
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One line per helper run: step, build, % of a core (BPF programs' estimate included), peak KiB, forker's reached
# rate, readings with records, said estimated and silent (summed over the users), load, own %, % with the
# stats count.
results=$work/results
: >"$results"
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bpf-costs.sh"
measure_bpf_costs "${builds[@]}"

# helper STEP BUILD RATE SECONDS USERS
helper() {
    local step=$1 build=$2 load
    load=$(cut -d' ' -f1 /proc/loadavg)
    echo "== $step, $build ($load load)"
    read -r switch_ns exit_ns < <(costs_of "$build")
    read -r c0 p0 < <(switches_made)
    local start=$(date +%s.%N)
    "$build/bench/exits_rate" helper "$build/bench/exit_forker" "$3" "$4" "$build/Sources/KorvistaHelper" "$5" \
        >"$work/out"
    local wall=$(echo "$(date +%s.%N) - $start" | bc -l)
    read -r c1 p1 < <(switches_made)
    # The programs' estimated share of a core over the run.
    local est=$(echo "($((c1 - c0)) * $switch_ns + $((p1 - p0)) * $exit_ns) / 10000000 / $wall" | bc -l)
    sed 's/^/  /' "$work/out"
    printf '  its BPF programs estimated %.3f %% of a core (%.0f switches/s x %.1f ns + %.0f exits/s x %.1f ns)\n' "$est" \
        "$(echo "$((c1 - c0)) / $wall" | bc -l)" "$switch_ns" "$(echo "$((p1 - p0)) / $wall" | bc -l)" "$exit_ns"
    awk -v step="$step" -v build="$build" -v load="$load" -v est="$est" '
        /^forker made/ { reached = substr($(NF - 2), 2) }
        /^[0-9]+ [0-9.]+$/ { reached = $1 / $2 }
        /^user / { for (i = 1; i <= NF; i++) {
                       if ($(i + 1) == "with") records += $i
                       if ($(i + 1) == "said") estimated += $i
                       if ($(i + 1) == "silent;") silent += $i } }
        /^helper,/ { for (i = 1; i <= NF; i++) {
                         if ($i == "both") stats = $(i + 1)
                         if ($i == "resident") peak = $(i + 1) }
                     # Its own share: the first "(N% of one core".
                     if (match($0, /\([0-9.]+% of one core/)) own = substr($0, RSTART + 1, RLENGTH - 14)
                     if (stats == "") stats = own }
        END { printf "%s %s %s %s %s %d %d %d %s %s %s\n", step, build, own + est, peak + 0, reached + 0, records,
                     estimated, silent, load, own + 0, stats + 0 }' "$work/out" >>"$results"
}

for ((round = 1; round <= ROUNDS; round++)); do
    order=()
    for ((i = 0; i < ${#builds[@]}; i++)); do order+=("${builds[$(((i + round - 1) % ${#builds[@]}))]}"); done
    echo "==== round $round"
    if [ "$KERNEL" = 1 ]; then
        for b in "${order[@]}"; do
            echo "== kernel listener, $RATE ended a second for $SPAN s, $b ($(cut -d' ' -f1 /proc/loadavg) load)"
            "$b/bench/exits_rate" kernel "$b/bench/exit_forker" "$RATE" "$SPAN" | sed 's/^/  /'
        done
    fi
    for users in 1 2; do
        for b in "${order[@]}"; do helper "users$users" "$b" "$RATE" "$SPAN" "$users"; done
    done
    for b in "${order[@]}"; do helper storm "$b" "$STORM_RATE" "$STORM_SPAN" 1; done
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v s="$1" -v b="$2" -v c="$3" '$1 == s && $2 == b { print $c }' "$results"; }
echo
echo "medians over $ROUNDS round(s) (loads $(awk '{ print $9 }' "$results" | sort -g | sed -n '1p;$p' | paste -sd- -)); helper at $RATE a second for $SPAN s, storm at $STORM_RATE a second for $STORM_SPAN s"
for b in "${builds[@]}"; do
    one=$(column users1 "$b" 3 | median)
    two=$(column users2 "$b" 3 | median)
    printf '%s\n' "$b"
    printf '  one user  %6.2f %% of a core (own %.2f, stats count %.2f), peak %6.0f KiB, forker reached %6.0f a second\n' \
        "$one" "$(column users1 "$b" 10 | median)" "$(column users1 "$b" 11 | median)" "$(column users1 "$b" 4 | median)" \
        "$(column users1 "$b" 5 | median)"
    printf '  two users %6.2f %% of a core (own %.2f, stats count %.2f), peak %6.0f KiB, forker reached %6.0f a second; two - one %+.2f %% of a core, %+.0f KiB\n' \
        "$two" "$(column users2 "$b" 10 | median)" "$(column users2 "$b" 11 | median)" "$(column users2 "$b" 4 | median)" \
        "$(column users2 "$b" 5 | median)" "$(echo "$two - $one" | bc -l)" \
        "$(echo "$(column users2 "$b" 4 | median) - $(column users1 "$b" 4 | median)" | bc -l)"
    printf '  at %s a second, readings (all users) said estimated %s / %s, silent %s / %s (one user / two, per round)\n' "$RATE" \
        "$(column users1 "$b" 7 | paste -sd, -)" "$(column users2 "$b" 7 | paste -sd, -)" \
        "$(column users1 "$b" 8 | paste -sd, -)" "$(column users2 "$b" 8 | paste -sd, -)"
    printf '  storm     forker reached %6.0f a second (median); readings with records %s, said estimated %s, silent %s (per round)\n' \
        "$(column storm "$b" 5 | median)" "$(column storm "$b" 6 | paste -sd/ -)" \
        "$(column storm "$b" 7 | paste -sd/ -)" "$(column storm "$b" 8 | paste -sd/ -)"
done
