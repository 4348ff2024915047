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
# The app's share is (utime + stime + cutime + cstime) of /proc/<pid>/stat over the period, after SETTLE
# seconds (default 30) for the start and the first slow reads (with SETTLE=0, everything from the program's
# start); the period is SECONDS (default 180). `top` refreshes every TOP_DELAY seconds (default 2).
set -euo pipefail

span=$(printenv SECONDS || echo 180)
settle=${SETTLE:-30}
delay=${TOP_DELAY:-2}
trace=${STRACE:-0}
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
[ "$trace" = 0 ] || command -v strace >/dev/null || { echo "strace is missing (apt-get install strace)" >&2; exit 1; }

homes=()
pids=()
finish() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    for h in "${homes[@]}"; do rm -rf "$h"; done
}
trap finish EXIT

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

top_times=$(mktemp)
homes+=("$top_times" "$top_times.out")
( TIMEFORMAT='%3U %3S'; time top -b -d "$delay" -n $((span / delay + 1)) >"$top_times.out" ) 2>"$top_times" &
top_pid=$!
start=$(now)
before=()
for p in "${pids[@]}"; do
    if [ "$settle" = 0 ]; then before+=(0); else before+=("$(ticks "$p")"); fi
done
sleep "$span"
after=()
for p in "${pids[@]}"; do after+=("$(ticks "$p")"); done
elapsed=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
wait "$top_pid"
hz=$(getconf CLK_TCK)

echo "machine: $(nproc) processors, $(ls /proc | grep -c '^[0-9]') processes, load $(cut -d' ' -f1-3 /proc/loadavg), window $([ "$shown" = 1 ] && echo shown || echo hidden), ${span}s after ${settle}s"
for i in "${!pids[@]}"; do
    awk -v a="${apps[$i]}" -v t=$((after[i] - before[i])) -v hz="$hz" -v s="$elapsed" \
        'BEGIN { printf "%-60s %6.3f %% of a core (children included)\n", a, t / hz / s * 100 }'
done
awk -v s="$elapsed" -v d="$delay" '{ printf "%-60s %6.3f %% of a core\n", "top -b -d " d, ($1 + $2) / s * 100 }' "$top_times"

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
