#!/usr/bin/env bash
# Processor use of the idle application (offscreen, window hidden or shown, a home of its own), children
# included, as % of one core, beside what `top -b -d 2` itself uses over the same period. Several builds
# given at once run side by side, so a before/after comparison sees the same machine load.
#
#   bench/idle-app.sh [--shown] [build folder or program ...]     (default: build)
#   SECONDS=60 SETTLE=20 bench/idle-app.sh build /tmp/old/Korvista
#   STRACE=20 bench/idle-app.sh      (then counts the system calls of each app over 20 s with strace -f -c)
#   SETTLE=0 SECONDS=120 TOP_DELAY=5 bench/idle-app.sh    (the first two minutes, start-up included, against
#                                                          `top -b -d 5` started with the app)
#
#   FORK_RATE=2000 ROUNDS=3 SECONDS=60 bench/idle-app.sh old/build build
#                         (while 2,000 processes end a second, made by bench/exit_forker beside the apps, three
#                          periods in a row, then each one's median)
#
# The app's share is (utime + stime + cutime + cstime) of /proc/<pid>/stat over the period, after SETTLE
# seconds (default 30) for the start and the first slow reads (with SETTLE=0, everything from the program's
# start); the period is SECONDS (default 180), ROUNDS periods one after another (default 1), each with a `top`
# of its own that refreshes every TOP_DELAY seconds (default 2). As root, the run time of the BPF programs
# each app holds (a source of exit records that runs in the kernel, outside the app's own time) is counted
# and added (bench/bpf_time, found beside the forker; BPF_TIME names another). FORK_RATE (default 0: none)
# starts bench/exit_forker (FORKER, default the first build folder's, else this tree's build) over each
# period at that rate; periods of at most 118 s then.
set -euo pipefail

span=$(printenv SECONDS || echo 180)
settle=${SETTLE:-30}
delay=${TOP_DELAY:-2}
trace=${STRACE:-0}
rounds=${ROUNDS:-1}
fork_rate=${FORK_RATE:-0}
root=$(cd "$(dirname "$0")/.." && pwd)

shown=0
targets=()
for arg in "$@"; do
    case $arg in
        --shown) shown=1 ;;
        -h | --help) sed -n '2,11p' "$0" | cut -c3-; exit 0 ;;
        *) targets+=("$arg") ;;
    esac
done
source "$root/bench/programs.sh"
bench_programs Korvista "${targets[@]}"
apps=("${programs[@]}")
command -v top >/dev/null || { echo "top is missing (Debian package procps)" >&2; exit 1; }
first=${targets[0]:-$root/build}
[ -d "$first" ] || first=$root/build
forker=${FORKER:-$first/bench/exit_forker}
bpf_time=${BPF_TIME:-$(dirname "$forker")/bpf_time}
if [ "$fork_rate" != 0 ]; then
    [ -x "$forker" ] || { echo "no $forker: build exit_forker (or name it with FORKER)" >&2; exit 1; }
    ((span <= 118)) || { echo "the forker runs at most 120 s: SECONDS at most 118" >&2; exit 1; }
fi
[ "$(id -u)" = 0 ] && [ -x "$bpf_time" ] || bpf_time=
[ "$trace" = 0 ] || command -v strace >/dev/null || { echo "strace is missing (apt-get install strace)" >&2; exit 1; }

homes=()
pids=()
helpers=()
finish() {
    for p in "${pids[@]}" "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}" "${helpers[@]}"; do wait "$p" 2>/dev/null || true; done
    for h in "${homes[@]}"; do rm -rf "$h"; done
}
trap finish EXIT

# The BPF programs' run time is counted only while someone holds the count on: bpf_time holds it for the run
# (before the apps start, so their programs count from their first run).
if [ -n "$bpf_time" ]; then
    holder=$(mktemp)
    homes+=("$holder")
    "$bpf_time" hold >"$holder" &
    helpers+=($!)
    for ((i = 0; i < 100; i++)); do [ -s "$holder" ] && break; sleep 0.05; done
fi

for app in "${apps[@]}"; do
    home=$(mktemp -d)
    homes+=("$home")
    mkdir -p "$home"/{data,config,cache,state,run,secrets}
    chmod 700 "$home/run"
    hidden=()
    [ "$shown" = 1 ] || hidden=(KORVISTA_HIDDEN=1)
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" \
        KORVISTA_HISTORY_DB="$home/history.sqlite" KORVISTA_SECRETS_DIR="$home/secrets" \
        QT_QPA_PLATFORM=offscreen "${hidden[@]}" "$app" >"$home/app.log" 2>&1 &
    pids+=($!)
done

# Clock ticks (user + system, waited-for children included) a process has used so far.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$1/stat"; }
now() { date +%s.%N; }

sleep "$settle"
for i in "${!pids[@]}"; do
    kill -0 "${pids[$i]}" 2>/dev/null || { echo "${apps[$i]} ended early:" >&2; cat "${homes[$i]}/app.log" >&2; exit 1; }
done
hz=$(getconf CLK_TCK)
# The run time in seconds of the BPF programs a process holds (0 without bpf_time).
bpf_seconds() { if [ -n "$bpf_time" ]; then "$bpf_time" "$1" | awk '{ printf "%.6f", $2 / 1e9 }'; else echo 0; fi; }

# One line per round and program: its index (top's is the number of apps), % of a core.
results=$(mktemp)
homes+=("$results")
for ((round = 1; round <= rounds; round++)); do
    top_times=$(mktemp)
    homes+=("$top_times" "$top_times.out" "$top_times.forker")
    forking=
    if [ "$fork_rate" != 0 ]; then
        "$forker" "$fork_rate" $((span + 2)) >"$top_times.forker" &
        forking=$!
    fi
    ( TIMEFORMAT='%3U %3S'; time top -b -d "$delay" -n $((span / delay + 1)) >"$top_times.out" ) 2>"$top_times" &
    top_pid=$!
    start=$(now)
    before=()
    bpf_before=()
    for p in "${pids[@]}"; do
        if [ "$settle" = 0 ] && [ "$round" = 1 ]; then before+=(0); else before+=("$(ticks "$p")"); fi
        bpf_before+=("$(bpf_seconds "$p")")
    done
    sleep "$span"
    after=()
    bpf_after=()
    for p in "${pids[@]}"; do
        after+=("$(ticks "$p")")
        bpf_after+=("$(bpf_seconds "$p")")
    done
    elapsed=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    wait "$top_pid"
    reached=
    if [ -n "$forking" ]; then
        wait "$forking"
        reached=$(awk '{ printf ", %.0f processes ended a second beside", $1 / $2 }' "$top_times.forker")
    fi

    echo "machine: $(nproc) processors, $(ls /proc | grep -c '^[0-9]') processes, load $(cut -d' ' -f1-3 /proc/loadavg), window $([ "$shown" = 1 ] && echo shown || echo hidden), ${span}s after ${settle}s${reached}$([ "$rounds" = 1 ] || echo ", round $round of $rounds")"
    for i in "${!pids[@]}"; do
        awk -v a="${apps[$i]}" -v t=$((after[i] - before[i])) -v hz="$hz" -v s="$elapsed" -v b0="${bpf_before[$i]}" \
            -v b1="${bpf_after[$i]}" -v i="$i" -v r="$results" -v bpf="$bpf_time" 'BEGIN {
                own = t / hz / s * 100; b = (b1 - b0) / s * 100
                if (bpf == "") printf "%-60s %6.3f %% of a core (children included)\n", a, own
                else printf "%-60s %6.3f %% of a core (children included; its BPF programs %.3f %%, both %.3f %%)\n", a, own, b, own + b
                print i, own + b >> r }'
    done
    awk -v s="$elapsed" -v d="$delay" -v i="${#pids[@]}" -v r="$results" '{
        printf "%-60s %6.3f %% of a core\n", "top -b -d " d, ($1 + $2) / s * 100; print i, ($1 + $2) / s * 100 >> r }' "$top_times"
done

if [ "$rounds" != 1 ]; then
    echo "medians over $rounds rounds, % of a core (BPF programs included):"
    for ((i = 0; i <= ${#pids[@]}; i++)); do
        name="top -b -d $delay"
        [ "$i" = "${#pids[@]}" ] || name=${apps[$i]}
        awk -v i="$i" '$1 == i { print $2 }' "$results" | sort -g |
            awk -v n="$name" '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                                                  printf "%-60s %6.3f (min %.3f, max %.3f)\n", n, m, v[1], v[NR] }'
    done
fi

[ "$trace" = 0 ] && exit 0
for i in "${!pids[@]}"; do
    out=$(mktemp)
    homes+=("$out")
    timeout -s INT "$trace" strace -f -c -o "$out" -p "${pids[$i]}" >/dev/null 2>&1 || true
    echo "strace -f -c over ${trace}s: ${apps[$i]}"
    # Columns: % time, seconds, usecs/call, calls, [errors,] name.
    awk '$NF ~ /^(execve|clone|clone3|fork|vfork|total)$/ { n[$NF] = $4 }
         END { printf "  execve %d  clone %d  clone3 %d  fork %d  vfork %d  (all system calls %d)\n",
                      n["execve"], n["clone"], n["clone3"], n["fork"], n["vfork"], n["total"] }' "$out"
done
