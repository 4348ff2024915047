#!/usr/bin/env bash
# Ended processes' processor time as each surface shows it, against the kernel's own count over the same
# seconds. The truth (bench/tree_time.py sample): for each lane's root shell, the sum over it and every live
# descendant of utime + stime + cutime + cstime from /proc/PID/stat, read every 0.2 s with its boot-clock
# time; it only grows, and its growth over a window is what the lane used in that window.
#
# Lanes (PARTS=lanes), each a root shell looping for the span, its busy processes living 0.1, 0.3, 1 and 3 s
# (LIVES, in ms), each followed by a rest of REST x its life (a bash read that times out: no process):
#   flat     the root runs the busy process itself              flatL -> fburnL
#   wrapper  a copy of timeout, then sh -c busy                 wrapL -> waiterL 10 -> wshL -c -> wburnL
#   two deep a wrapper shell doing a few ms of arithmetic       deepL -> dwrapL -> dccL
#   driver   (not by default) as a compiler driver: the busy    drvrL -> drvL -> ccxL, then asxL
#            "compiler", then an "assembler" for half its life, reaped by a driver that is reaped
# every program under a name of its own, so the lanes' apps are the apps tool:<name> of a lane's names.
# Start it from a shell, also when it runs in the background (`setsid bash -c '...; true'`): as root, a tree
# whose line reaches init with no shell on it is the system's, and its lanes would all be the app "system".
# Surfaces (SURFACES), all over the same span of SPAN seconds:
#   apps     bench/app_totals --interval 2 (the application's sampler and grouping)
#   history  the application (offscreen, hidden, a home and history file of its own) for the span; then the
#            apps table's rows, each a window's mean percent, against the truth over its window (two whole
#            5-minute windows need SPAN >= 610)
#   korv     `korv` and `korv --json` one after another, each against the 2 s before its exit; the text
#            shows the busiest 15 apps, so beside it stands at most what the rows cut off held (each lane
#            program not shown, at the smallest row shown)
#   mcp      `korv mcp` top_apps: a fresh server per answer, and one server asked every 2 s
#   top      `top -b -d 2`, %CPU summed per command
# Printed for each surface: per shape x life, per shape and for all lanes, the truth's seconds, the lanes'
# apps' seconds and their ratio; and the unplaced seconds (time of ended processes no app was given).
#
# A real build (PARTS=build): a fresh clone of this repository built with an empty compiler cache
# (`nice scripts/build -j JOBS BUILD_TARGETS`, JOBS 4, every target when BUILD_TARGETS is empty) while
# app_totals --ticks runs: the unplaced share of the machine's busy time, the apps' sum per tick against the
# machine (median, 99th percentile, worst), and tool:cc1plus beside top's cc1plus and the kernel's count of
# the build's tree (other builds on the machine add to the first two only). Beside the machine's
# user+nice+system (/proc/stat, counted by the timer tick) stands the kernel's count of every process (the
# trees of pid 1 and 2, as above), which the apps' sum adds up to.
#
# The cost per tick (PARTS=cost, OLD=path of another sampler_ticks): bench/interleave.py times this build's
# sampler_ticks against OLD (TICKS + 1 ticks, and one tick, ROUNDS rounds) at about PROCESSES processes
# (sleepers make up what the machine lacks) while two flat lanes of 0.1 s lives run; a steady tick is the
# difference of the medians over TICKS.
#
#   bench/ended-time-vs-kernel.sh [build folder]                  (default: build)
#   SPAN=660 PARTS="lanes build" bench/ended-time-vs-kernel.sh
#   SPAN=60 SURFACES="apps korv mcp top" AS=tester bench/ended-time-vs-kernel.sh   (samplers as that user)
#   PARTS=cost OLD=/work/old/build/bench/sampler_ticks bench/ended-time-vs-kernel.sh
#   KEEP=1 ...                                                    (keeps the work folder, named at the end)
#   TAG=h ...                                                     (hflat100 ...: beside another run)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
here=$root/bench
totals=$build/bench/app_totals
korv=$build/Sources/korv
app=$build/Sources/Korvista
span=${SPAN:-660}
parts=${PARTS:-lanes}
surfaces=${SURFACES:-apps history korv mcp top}
lives=${LIVES:-100 300 1000 3000}
shapes=${SHAPES:-flat wrapper deep}
rest=${REST:-1}
# A prefix of the lanes' program names, so two runs at once keep their apps apart (at most 5 letters: a
# name is cut at 15).
tag=${TAG:-}
[[ "$tag" =~ ^[a-z]{0,5}$ ]] || { echo "TAG: at most 5 small letters" >&2; exit 1; }
as=${AS:-}
# The system's interpreter starts in a tenth of the time a version manager's shim takes: a stamp must be
# reading when the first line comes.
python=${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}

need() { [ -x "$1" ] || { echo "no $1: build $(basename "$1") first" >&2; exit 1; }; }
if [[ " $parts " == *" lanes "* ]]; then
    [[ " $surfaces " != *" apps "* ]] || need "$totals"
    [[ " $surfaces " != *" korv "* && " $surfaces " != *" mcp "* ]] || need "$korv"
    [[ " $surfaces " != *" history "* ]] || need "$app"
fi
[[ " $parts " != *" build "* ]] || need "$totals"
[[ " $parts " != *" cost "* ]] || need "$build/bench/sampler_ticks"
command -v top >/dev/null || { echo "top is missing (Debian package procps)" >&2; exit 1; }
if [ -n "$as" ]; then
    id "$as" >/dev/null 2>&1 || { echo "no user $as (useradd -m $as)" >&2; exit 1; }
fi

work=$(mktemp -d "${DIR:-/var/tmp}/korv-ended.XXXXXX")
chmod 755 "$work"
pids=()
finish() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${KEEP:-}" ]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap finish EXIT

stamp() { "$python" "$here/tree_time.py" stamp "$1"; }
as_user() { if [ -n "$as" ]; then runuser -u "$as" -- "$@"; else "$@"; fi; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# A home of its own for korv, its server and the application: they read and write nothing of the user's.
home_for() {
    local home=$1 owner=${2:-}
    mkdir -p "$home"/{config,data,cache,state,runtime,secrets}
    chmod 700 "$home/runtime"
    [ -z "$owner" ] || chown -R "$owner" "$home"
}

# The lanes' programs under names of their own, and the lanes themselves.
programs() {
    local life
    for life in $lives; do
        cp "$(command -v bash)" "$work/${tag}flat$life"
        cp "$(command -v bash)" "$work/${tag}fburn$life"
        cp "$(command -v bash)" "$work/${tag}wrap$life"
        cp "$(command -v timeout)" "$work/${tag}waiter$life"
        cp "$(command -v dash)" "$work/${tag}wsh$life"
        cp "$(command -v bash)" "$work/${tag}wburn$life"
        cp "$(command -v bash)" "$work/${tag}deep$life"
        cp "$(command -v bash)" "$work/${tag}dwrap$life"
        cp "$(command -v bash)" "$work/${tag}dcc$life"
        if [[ " $shapes " == *" driver "* ]]; then
            cp "$(command -v bash)" "$work/${tag}drvr$life"
            cp "$(command -v bash)" "$work/${tag}drv$life"
            cp "$(command -v bash)" "$work/${tag}ccx$life"
            cp "$(command -v bash)" "$work/${tag}asx$life"
        fi
    done
    # Rests read from a pipe nobody writes to, so they start no process.
    mkfifo "$work/idle"
}

# One lane: its root shell in the background, its pid appended to lanes.txt with its shape, life and names.
# $1 shape, $2 life (ms), $3 seconds. The busy process spins on the clock for its life.
lane() {
    local shape=$1 life=$2 seconds=$3 us=$(($2 * 1000)) pause
    pause=$(awk -v l="$2" -v r="$rest" 'BEGIN { printf "%.3f", l * r / 1000 }')
    # shellcheck disable=SC2016
    local burn='e=$(( ${EPOCHREALTIME/./} + '"$us"' )); while (( ${EPOCHREALTIME/./} < e )); do :; done'
    local loop='exec 9<>"$1"; end=$((SECONDS + $2)); while ((SECONDS < end)); do '
    # shellcheck disable=SC2016
    case $shape in
        flat)
            "$work/${tag}flat$life" -c "$loop"'"$3" -c "$4"; read -t "$5" -u 9 || :; done' \
                "${tag}flat$life" "$work/idle" "$seconds" "$work/${tag}fburn$life" "$burn" "$pause" &
            echo "${tag}flat$life flat $life $! ${tag}flat$life ${tag}fburn$life" >>"$work/lanes.txt"
            ;;
        wrapper)
            "$work/${tag}wrap$life" -c "$loop"'"$3" 10 "$4" -c "\"\$0\" -c \"\$1\"" "$5" "$6"; read -t "$7" -u 9 || :; done' \
                "${tag}wrap$life" "$work/idle" "$seconds" "$work/${tag}waiter$life" "$work/${tag}wsh$life" "$work/${tag}wburn$life" \
                "$burn" "$pause" &
            echo "${tag}wrap$life wrapper $life $! ${tag}wrap$life ${tag}waiter$life ${tag}wsh$life ${tag}wburn$life" >>"$work/lanes.txt"
            ;;
        deep)
            # The wrapper's arithmetic before and after the compiler keeps it a process of its own.
            local wrapper='i=0; while ((i < 2000)); do ((i++)); done; "$0" -c "$1"; i=0; while ((i < 1000)); do ((i++)); done'
            "$work/${tag}deep$life" -c "$loop"'"$3" -c "$4" "$5" "$6"; read -t "$7" -u 9 || :; done' \
                "${tag}deep$life" "$work/idle" "$seconds" "$work/${tag}dwrap$life" "$wrapper" "$work/${tag}dcc$life" "$burn" \
                "$pause" &
            echo "${tag}deep$life deep $life $! ${tag}deep$life ${tag}dwrap$life ${tag}dcc$life" >>"$work/lanes.txt"
            ;;
        driver)
            # The driver holds the compiler's time in its children's time while the assembler runs.
            local half=${burn/$us/$((us / 2))}
            "$work/${tag}drvr$life" -c "$loop"'"$3" -c "\"\$0\" -c \"\$1\"; \"\$2\" -c \"\$3\"" "$4" "$5" "$6" "$7"; read -t "$8" -u 9 || :; done' \
                "${tag}drvr$life" "$work/idle" "$seconds" "$work/${tag}drv$life" "$work/${tag}ccx$life" "$burn" \
                "$work/${tag}asx$life" "$half" "$pause" &
            echo "${tag}drvr$life driver $life $! ${tag}drvr$life ${tag}drv$life ${tag}ccx$life ${tag}asx$life" >>"$work/lanes.txt"
            ;;
    esac
    pids+=($!)
}

# Starts every lane for $1 seconds and the kernel's count of each into $2.
start_lanes() {
    local seconds=$1 out=$2 shape life specs=()
    : >"$work/lanes.txt"
    for shape in $shapes; do
        for life in $lives; do lane "$shape" "$life" "$seconds"; done
    done
    while read -r label _ _ pid _; do specs+=("$label=$pid"); done <"$work/lanes.txt"
    "$python" "$here/tree_time.py" sample "$out" "${specs[@]}" &
    truth_pid=$!
    pids+=("$truth_pid")
    # lanes.txt as the report reads it: label, shape, life, names
    awk '{ $4 = ""; print }' "$work/lanes.txt" >"$work/lanes.tmp" && mv "$work/lanes.tmp" "$work/lanes.txt"
}

run_app() {
    local home=$work/app-home
    home_for "$home"
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
        KORVISTA_HISTORY_DB="$home/history.sqlite" KORVISTA_SECRETS_DIR="$home/secrets" \
        QT_QPA_PLATFORM=offscreen KORVISTA_HIDDEN=1 "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
}

# The apps rows and minute rows of the application's history file, tab-separated, for the report.
history_rows() {
    "$python" - "$work/app-home/history.sqlite" >"$work/history.rows" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
for ts, app, cpu in db.execute("SELECT ts, app_id, cpu FROM apps ORDER BY ts"):
    print(f"app\t{ts}\t{app}\t{cpu}")
for ts, secs in db.execute("SELECT ts, secs FROM system ORDER BY ts"):
    print(f"minute\t{ts}\t{secs}")
PY
}

lanes_part() {
    local korv_home=$work/korv-home
    home_for "$korv_home" "$as"
    programs
    [[ " $surfaces " != *" history "* ]] || [ "$span" -ge 610 ] ||
        echo "(SPAN $span s is under two whole 5-minute windows of the history)"
    echo "lanes: $shapes x lives $lives ms, rest $rest x life, $span s${as:+; samplers as $as}; load $(load)"
    start_lanes $((span + 12)) "$work/truth.log"
    sleep 4
    local waits=()
    if [[ " $surfaces " == *" history "* ]]; then run_app; fi
    if [[ " $surfaces " == *" apps "* ]]; then
        as_user "$totals" --seconds "$span" --interval 2 --ticks > >(stamp "$work/apps.log") &
        waits+=($!)
    fi
    if [[ " $surfaces " == *" top "* ]]; then
        top -b -d 2 -n $((span / 2 + 1)) -w 512 > >(stamp "$work/top.log") &
        waits+=($!)
    fi
    export RUN_AS=$as KORV_HOME=$korv_home
    if [[ " $surfaces " == *" korv "* ]]; then
        "$python" "$here/tree_time.py" korv "$work/korv.jsonl" "$span" "$korv" &
        waits+=($!)
    fi
    if [[ " $surfaces " == *" mcp "* ]]; then
        "$python" "$here/tree_time.py" mcp-fresh "$work/mcp-fresh.jsonl" "$span" "$korv" &
        waits+=($!)
        "$python" "$here/tree_time.py" mcp-long "$work/mcp-long.jsonl" "$span" "$korv" &
        waits+=($!)
    fi
    pids+=("${waits[@]}")
    if [[ " $surfaces " == *" history "* ]]; then
        sleep "$span"
        kill -TERM "$app_pid"
        wait "$app_pid" || true
    fi
    [ ${#waits[@]} -eq 0 ] || wait "${waits[@]}"
    sleep 1  # the stamps' last lines
    echo "load at the end $(load)"
    # The lanes end by themselves; the count follows them to their end.
    wait "$truth_pid" || true
    if [[ " $surfaces " == *" history "* ]]; then history_rows; fi
    "$python" "$here/tree_time.py" report "$work"
}

build_part() {
    local clone=$work/clone cache=$work/ccache targets=(${BUILD_TARGETS:-}) jobs=${JOBS:-4}
    git clone -q "$root" "$clone"
    mkdir -p "$cache"
    echo "build: a fresh clone, an empty compiler cache, nice scripts/build -j $jobs ${targets[*]:-(every target)}${as:+; samplers as $as}; load $(load)"
    # The build is the root of its tree: nice execs scripts/build, which keeps its pid.
    (cd "$clone" && CCACHE_DIR=$cache exec nice scripts/build -j "$jobs" ${targets[@]+--target "${targets[@]}"} \
        >"$work/build.log" 2>&1) &
    local builder=$!
    pids+=("$builder")
    "$python" "$here/tree_time.py" sample "$work/build-truth.log" "build=$builder" every=1 kernel=2 &
    local counter=$!
    pids+=("$counter")
    # The sampler's first reading after the count's first pass: a tick the count does not cover is left out.
    until grep -q '^[0-9]' "$work/build-truth.log" 2>/dev/null; do sleep 0.05; done
    as_user "$totals" --seconds 100000 --interval 2 --ticks --while "$builder" > >(stamp "$work/build-apps.log") &
    local sampler=$!
    top -b -d 2 -w 512 > >(stamp "$work/build-top.log") &
    local topper=$!
    pids+=("$sampler" "$topper")
    local status=0
    wait "$builder" || status=$?
    wait "$sampler" || true
    kill "$topper" 2>/dev/null || true
    kill -TERM "$counter" 2>/dev/null || true
    wait "$counter" || true
    sleep 1
    [ "$status" -eq 0 ] || { echo "the build failed ($status):" >&2; tail -20 "$work/build.log" >&2; }
    echo "load at the end $(load)"
    "$python" "$here/tree_time.py" build "$work"
}

cost_part() {
    local old=${OLD:-} want=${PROCESSES:-250} sleepers=() i
    [ -x "$old" ] || { echo "OLD must name the other sampler_ticks" >&2; exit 1; }
    programs
    : >"$work/lanes.txt"
    lane flat 100 100000
    lane flat 100 100000
    local missing=$((want - $(ls /proc | grep -c '^[0-9]')))
    for ((i = 0; i < missing; i++)); do
        sleep 100000 &
        sleepers+=($!)
    done
    pids+=("${sleepers[@]}")
    echo "cost per tick: $(ls /proc | grep -c '^[0-9]') processes, two lanes of 0.1 s lives; load $(load)"
    local ticks=${TICKS:-30}
    "$python" "$here/interleave.py" --rounds "${ROUNDS:-7}" --runs 1 --warmup 1 \
        "new=$build/bench/sampler_ticks --ticks $((ticks + 1)) --pace 1" "old=$old --ticks $((ticks + 1)) --pace 1" \
        "new1=$build/bench/sampler_ticks --ticks 1" "old1=$old --ticks 1" | tee "$work/cost.txt"
    # Per steady tick: (the median of TICKS + 1 ticks - the median of one) / TICKS, the start left out.
    awk -v n="$ticks" '$1 ~ /^(new|old)1?$/ && $3 == "/" { cpu[$1] = $9 }
        END { a = (cpu["new"] - cpu["new1"]) * 1000 / n; b = (cpu["old"] - cpu["old1"]) * 1000 / n
              printf "per steady tick (medians): new %.2f ms, old %.2f ms, new / old %.3f\n", a, b, a / b }' \
        "$work/cost.txt"
}

for part in $parts; do
    case $part in
        lanes) lanes_part ;;
        build) build_part ;;
        cost) cost_part ;;
        *) echo "no part $part (lanes, build, cost)" >&2; exit 1 ;;
    esac
done
