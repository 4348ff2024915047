#!/usr/bin/env bash
# Seconds from the application's launch to its first reading on screen, on a loaded, crowded machine. Several
# builds given at once take turns, run by run (interleaved, the first in each round rotating), so a load that
# changes treats them alike. Run as root.
#
#   bench/first-reading.sh [--user NAME] [--helper] [build folder or program ...]     (default: build)
#   RUNS=6 BUSY=30 SLEEPERS=3000 bench/first-reading.sh /tmp/before/Korvista build
#   bench/first-reading.sh --user korvbench --helper build       (as that user, the helper on a socket)
#
# Each run starts the program offscreen with its window shown and a home of its own, and waits for the widget
# file to appear: it is written, a moment after, from the first reading the window shows. The load is BUSY busy loops (default 30) and SLEEPERS sleeping
# processes (default 3000), started once for all runs. `--user` runs the program as an existing user (make
# one with useradd); `--helper` serves the helper (the build's KorvistaHelper, or HELPER) on a socket of its
# own for it (KORVISTA_HELPER_SOCKET). A run that shows nothing within TIMEOUT seconds (default 60) counts as
# that long. KEEP_LOGS=FOLDER keeps each run's output there. The program starts in a session of its own, as a
# desktop launches it: the kernel shares the processors between sessions first (autogroup), so one started in
# the busy loops' session would get one share of thirty-odd; SAME_SESSION=1 starts it there all the same.
set -euo pipefail

runs=${RUNS:-6}
busyCount=${BUSY:-30}
sleepers=${SLEEPERS:-3000}
timeout=${TIMEOUT:-60}
root=$(cd "$(dirname "$0")/.." && pwd)

user=""
helper=0
targets=()
while [ $# -gt 0 ]; do
    case $1 in
        --user) user=$2; shift ;;
        --helper) helper=1 ;;
        -h | --help) sed -n '2,17p' "$0" | cut -c3-; exit 0 ;;
        *) targets+=("$1") ;;
    esac
    shift
done
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
[ -z "$user" ] || id "$user" >/dev/null || { echo "no user $user: make one with useradd" >&2; exit 1; }
source "$root/bench/programs.sh"
bench_programs Korvista "${targets[@]}"
apps=("${programs[@]}")

work=$(mktemp -d)
chmod 755 "$work"
busy=()
crowd=""
helperPid=""
app=""
finish() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    [ -z "$helperPid" ] || kill "$helperPid" 2>/dev/null || true
    [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
    [ -z "$crowd" ] || kill -- "-$crowd" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

socket=""
if [ "$helper" = 1 ]; then
    program=${HELPER:-$(dirname "${apps[0]}")/KorvistaHelper}
    [ -x "$program" ] || { echo "no helper at $program" >&2; exit 1; }
    socket=$work/helper.sock
    # The allow list holds user ids: the user the program runs as (root needs none).
    if [ -n "$user" ]; then id -u "$user"; fi >"$work/helper.allow"
    "$program" --socket "$socket" --allow "$work/helper.allow" >"$work/helper.log" 2>&1 &
    helperPid=$!
    for ((i = 0; i < 100; i++)); do [ -S "$socket" ] && break; sleep 0.1; done
    [ -S "$socket" ] || { echo "the helper did not start:" >&2; cat "$work/helper.log" >&2; exit 1; }
fi

for ((i = 0; i < busyCount; i++)); do
    bash -c 'while :; do :; done' &
    busy+=("$!")
done
# The sleepers share one process group, so they all go at the end.
setsid bash -c "for ((i = 0; i < $sleepers; i++)); do sleep infinity & done; wait" &
crowd=$!
until [ "$(pgrep -c -g "$crowd" sleep || true)" -ge "$sleepers" ]; do sleep 1; done
sleep 5
echo "load: $busyCount busy loops, $sleepers sleeping processes on $(nproc) processors;" \
    "as ${user:-root}$([ "$helper" = 1 ] && echo ', with the helper' || true)"

# One run: prints the seconds to the first reading.
run() {
    local program=$1 home log started now file elapsed=""
    home=$(mktemp -d -p "$work")
    mkdir -p "$home"/{data,config,cache,state,run,secrets}
    chmod 700 "$home/run"
    [ -z "$user" ] || chown -R "$user:" "$home"
    log=$home/app.log
    local as=()
    [ -z "$user" ] || as=(setpriv --reuid="$user" --regid="$user" --init-groups)
    local session=(setsid)
    [ "${SAME_SESSION:-0}" = 0 ] || session=()
    started=$(date +%s.%N)
    "${as[@]}" env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" \
        XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" \
        XDG_RUNTIME_DIR="$home/run" KORVISTA_HISTORY_DB="$home/history.sqlite" \
        KORVISTA_SECRETS_DIR="$home/secrets" KORVISTA_HELPER_SOCKET="${socket:-$home/no-helper.sock}" \
        QT_QPA_PLATFORM=offscreen "${session[@]}" "$program" >"$log" 2>&1 &
    app=$!
    while :; do
        now=$(date +%s.%N)
        file=$(find "$home/data" -name widget-snapshot.json -print -quit 2>/dev/null || true)
        if [ -n "$file" ]; then
            elapsed=$(echo "$now - $started" | bc)
            break
        fi
        if [ "$(echo "$now - $started > $timeout" | bc)" = 1 ] || ! kill -0 "$app" 2>/dev/null; then
            elapsed=$timeout
            break
        fi
        sleep 0.02
    done
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=""
    [ -z "${KEEP_LOGS:-}" ] || cp "$log" "$KEEP_LOGS/$(basename "$home").log"
    printf '%.2f\n' "$elapsed"
}

declare -A times
for ((round = 0; round < runs; round++)); do
    n=${#apps[@]}
    line="round $((round + 1)) (load $(cut -d' ' -f1 /proc/loadavg)):"
    for ((k = 0; k < n; k++)); do
        i=$(((round + k) % n))
        result=$(run "${apps[$i]}")
        times[$i]="${times[$i]:-} $result"
        line+=" [$i] $result s"
    done
    echo "$line"
done
for ((i = 0; i < ${#apps[@]}; i++)); do
    sorted=$(tr ' ' '\n' <<<"${times[$i]}" | sed '/^$/d' | sort -n | tr '\n' ' ')
    echo "[$i] ${apps[$i]}: $sorted(seconds, sorted)"
done
