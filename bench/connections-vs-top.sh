#!/usr/bin/env bash
# What thousands of open connections cost each way Korvista runs, beside `top` and beside Korvista's own cost
# without them, in one run: each round measures every mode without the connections, then with PAIRS loopback
# connection pairs held by one process (bench/hold-connections.py, ended after), so both sides see the same
# load. Figures are processor time (user + system, children included) in milliseconds:
#   korv            the summary report (two samples 2 s apart) against `top -b -n 2 -d 2`;
#   per refresh     the sampler's foreground tick (bench/sampler_ticks, TICKS+1 refreshes less 1) against
#                   `top -b -d 1` the same way;
#   first scan      of those, the second tick alone, where the first listening-socket question comes (its own
#                   time, as sampler_ticks --each gives it), against one refresh of top;
#   steady refresh  the mean of the ticks after it, the same way, against one refresh of top;
#   korv mcp        `korv mcp` answering get_overview every 2 s for MCP_SECONDS, against `top -b -d 2` as long;
#   hidden app      the application (offscreen, hidden, a home of its own) over APP_SECONDS after 10 s,
#                   against `top -b -d 2` over the same period (skipped when the app is not built);
#   shown page      the application with its window shown on PAGE (default metric:cpu, the processor page and
#                   its process list) on an Xvfb server with openbox, over APP_SECONDS after SETTLE (default
#                   20 s), against `top -b -d 2` as long (skipped without Xvfb and openbox).
# Prints min/median/max over the rounds for each mode and state, the ratio with/without connections of
# Korvista's medians, and the load average at each round's start.
#
# AS_USER runs everything (the holder, Korvista and top) as that user, as on a desktop, where the processes of
# other users (root's daemons) cannot be read.
#
#   bench/connections-vs-top.sh [build folder]          (default: build)
#   ROUNDS=3 PAIRS=5000 TICKS=10 MCP_SECONDS=20 APP_SECONDS=30 SETTLE=20 PAGE=metric:cpu bench/connections-vs-top.sh
#   AS_USER=nobody bench/connections-vs-top.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${ROUNDS:-3}
pairs=${PAIRS:-5000}
ticks=${TICKS:-10}
mcp_seconds=${MCP_SECONDS:-20}
app_seconds=${APP_SECONDS:-30}
settle=${SETTLE:-20}
page=${PAGE:-metric:cpu}
ticker=$build/bench/sampler_ticks
korv=$build/Sources/korv
app=$build/Sources/Korvista

[ -x "$ticker" ] || { echo "no $ticker: build sampler_ticks first" >&2; exit 1; }
[ -x "$korv" ] || { echo "no $korv: build korv first" >&2; exit 1; }
command -v top >/dev/null || { echo "top is missing (Debian package procps)" >&2; exit 1; }

source "$root/bench/programs.sh"
work=$(mktemp -d)
as=()
if [ -n "${AS_USER:-}" ]; then
    as=(setpriv --reuid="$AS_USER" --regid="$(id -g "$AS_USER")" --clear-groups --)
    chmod 755 "$work"
fi
# The system's own interpreter: one under a user's home may not be open to another user.
python=$(command -v /usr/bin/python3 || command -v python3)
holder=
app_pid=
servers=()
finish() {
    [ -z "$holder" ] || { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; }
    [ -z "$app_pid" ] || { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; }
    for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap finish EXIT
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

home_env() {
    mkdir -p "$work/home"/{data,config/Korvista,cache,state,run,secrets}
    chmod 700 "$work/home/run"
    printf '[General]\nstartPage=%s\n' "$page" >"$work/home/config/Korvista/Korvista.conf"
    [ -z "${AS_USER:-}" ] || chown -R "$AS_USER" "$work/home"
    echo HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
        XDG_CACHE_HOME="$work/home/cache" XDG_STATE_HOME="$work/home/state" XDG_RUNTIME_DIR="$work/home/run" \
        KORVISTA_HISTORY_DB="$work/home/history.sqlite" KORVISTA_SECRETS_DIR="$work/home/secrets"
}

# Processor milliseconds (user + system, children included) that a command takes.
cpu() {
    local TIMEFORMAT='%3U %3S'
    { time "$@" >"$work/cpu.out" 2>&1; } 2>&1 | awk '{ printf "%.1f", ($1 + $2) * 1000 }'
}
ticks_of() { awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

hold() {
    mkfifo "$work/hold.in"
    "${as[@]}" "$python" "$root/bench/hold-connections.py" "$pairs" <"$work/hold.in" >"$work/hold.out" &
    holder=$!
    exec 7>"$work/hold.in"
    for _ in $(seq 1 600); do grep -q ready "$work/hold.out" 2>/dev/null && return 0; sleep 0.1; done
    echo "the connections did not open" >&2
    exit 1
}
release() {
    exec 7>&-
    wait "$holder" 2>/dev/null || true
    holder=
    rm -f "$work/hold.in"
    sleep 5  # the resets and the app's exit settle before the next measurement
}

# korv mcp answering get_overview every 2 s for mcp_seconds.
mcp_session() {
    "$python" - "$korv" "$mcp_seconds" <<'PY'
import json, subprocess, sys, time
p = subprocess.Popen([sys.argv[1], "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
def ask(i, method, params=None):
    p.stdin.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params or {}}) + "\n").encode())
    p.stdin.flush()
    p.stdout.readline()
ask(1, "initialize")
end = time.monotonic() + float(sys.argv[2])
i = 2
while time.monotonic() < end:
    ask(i, "tools/call", {"name": "get_overview", "arguments": {}})
    i += 1
    time.sleep(2)
p.stdin.close()
p.wait()
PY
}

# One line per figure: "<mode> <state> <korvista ms> <top ms>".
measure() {
    local state=$1 a b c d e
    a=$(cpu "${as[@]}" env $(home_env) "$korv")
    b=$(cpu "${as[@]}" top -b -n 2 -d 2)
    echo "korv $state $a $b"
    a=$(cpu "${as[@]}" "$ticker" --ticks $((ticks + 1)) --pace 1 --each 1)
    # The ticks' own times, from the program: "tick N: sample X ms, sockets Y ms".
    e=$(awk '$1 == "tick" { t = $2 + 0; ms = $4 + $7; if (t == 1) scan = ms; if (t >= 2) { sum += ms; n++ } }
             END { printf "%.2f %.2f", scan, (n > 0 ? sum / n : 0) }' "$work/cpu.out")
    c=$(cpu "${as[@]}" "$ticker" --ticks 1)
    b=$(cpu "${as[@]}" top -b -d 1 -n $((ticks + 1)))
    d=$(cpu "${as[@]}" top -b -n 1)
    awk -v s="$state" -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v e="$e" -v n="$ticks" 'BEGIN {
        split(e, tick, " ")
        printf "refresh %s %.1f %.1f\n", s, (a - c) / n, (b - d) / n
        printf "scan %s %.2f %.1f\n", s, tick[1], (b - d) / n
        printf "steady %s %.2f %.1f\n", s, tick[2], (b - d) / n }'
    a=$(cpu "${as[@]}" env $(home_env) bash -c "$(declare -f mcp_session); korv=$korv python=$python mcp_seconds=$mcp_seconds mcp_session")
    b=$(cpu "${as[@]}" top -b -d 2 -n $((mcp_seconds / 2 + 1)))
    echo "mcp $state $a $b"
    if [ -x "$app" ]; then
        start_app offscreen KORVISTA_HIDDEN=1
        sleep 10
        app_share
        echo "app $state $share"
    fi
    if [ -x "$app" ] && command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
        bench_display "$work/xvfb.log"
        start_app xcb DISPLAY="$display"
        sleep "$settle"
        app_share
        echo "page $state $share"
    fi
}

# Starts the application in its home on the Qt platform $1, with the settings that follow.
start_app() {
    local qpa=$1
    shift
    "${as[@]}" env -u DBUS_SESSION_BUS_ADDRESS $(home_env) QT_QPA_PLATFORM="$qpa" "$@" "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
}

# Sets `share` to the application's processor milliseconds over app_seconds and top's over the same period
# ("<app> <top>"); then ends the application and the display servers.
app_share() {
    kill -0 "$app_pid" 2>/dev/null || { echo "the app ended early:" >&2; cat "$work/app.log" >&2; exit 1; }
    local before after top
    before=$(ticks_of "$app_pid")
    top=$(cpu "${as[@]}" top -b -d 2 -n $((app_seconds / 2 + 1)))
    after=$(ticks_of "$app_pid")
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    servers=()
    sleep 3
    share="$(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN { printf "%.1f", t * 1000 / hz }') $top"
}

spread() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f/%.1f/%.1f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "machine: $(nproc) processors, $(ls /proc | grep -c '^[0-9]') processes, $pairs loopback pairs ($((2 * pairs)) sockets) held by one process; $rounds rounds"
lines=""
for ((r = 1; r <= rounds; r++)); do
    echo "round $r: load $(cut -d' ' -f1-3 /proc/loadavg)"
    lines+=$(measure none)$'\n'
    hold
    echo "round $r with connections: load $(cut -d' ' -f1-3 /proc/loadavg), $(ls /proc/"$holder"/fd | wc -l) descriptors in the holder"
    lines+=$(measure held)$'\n'
    release
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %-28s %-28s %-28s %-28s %s\n' mode "Korvista without (ms)" "Korvista with" "top without" "top with" "Korvista with/without, with/top"
for mode in korv refresh scan steady mcp app page; do
    grep -q "^$mode " <<<"$lines" || continue
    mapfile -t kn < <(awk -v m=$mode '$1 == m && $2 == "none" { print $3 }' <<<"$lines")
    mapfile -t kh < <(awk -v m=$mode '$1 == m && $2 == "held" { print $3 }' <<<"$lines")
    mapfile -t tn < <(awk -v m=$mode '$1 == m && $2 == "none" { print $4 }' <<<"$lines")
    mapfile -t th < <(awk -v m=$mode '$1 == m && $2 == "held" { print $4 }' <<<"$lines")
    awk -v m=$mode -v a="$(spread "${kn[@]}")" -v b="$(spread "${kh[@]}")" -v c="$(spread "${tn[@]}")" \
        -v d="$(spread "${th[@]}")" -v x="$(median "${kn[@]}")" -v y="$(median "${kh[@]}")" -v z="$(median "${th[@]}")" \
        'BEGIN { printf "%-12s %-28s %-28s %-28s %-28s %.2fx, %.2fx\n", m, a, b, c, d, (x > 0 ? y / x : 0), (z > 0 ? y / z : 0) }'
done
