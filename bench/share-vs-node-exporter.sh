#!/usr/bin/env bash
# Request rate of the application's share server (/v1/info, loopback only) against prometheus-node-exporter's
# `/`, both asked with `Connection: close`, by wrk at 4, 16 and 64 connections. Starts the application
# (offscreen, hidden, a home of its own) and the exporter on free loopback ports, and ends both.
#
#   bench/share-vs-node-exporter.sh [build folder]      (default: build)
#   SECONDS_EACH=15 CONNECTIONS="4 16 64" bench/share-vs-node-exporter.sh
#
# Needs wrk and prometheus-node-exporter (Debian packages of the same names).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${SECONDS_EACH:-15}
connections=${CONNECTIONS:-4 16 64}
app=$build/Sources/Korvista

[ -x "$app" ] || { echo "no $app: build the application first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
exporter=$(command -v prometheus-node-exporter || true)
[ -n "$exporter" ] || { echo "prometheus-node-exporter is missing (apt-get install prometheus-node-exporter)" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

home=$(mktemp -d)
pids=()
finish() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$home"
}
trap finish EXIT

share_port=$(free_port)
mkdir -p "$home"/{data,config,cache,state,run,secrets}
chmod 700 "$home/run"
env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" \
    KORVISTA_HISTORY_DB="$home/history.sqlite" KORVISTA_SECRETS_DIR="$home/secrets" \
    QT_QPA_PLATFORM=offscreen KORVISTA_HIDDEN=1 \
    KORVISTA_SHARE=1 KORVISTA_SHARE_LOOPBACK=1 KORVISTA_SHARE_PORT="$share_port" \
    "$app" >"$home/app.log" 2>&1 &
pids+=($!)

exporter_port=$(free_port)
"$exporter" --web.listen-address="127.0.0.1:$exporter_port" >"$home/exporter.log" 2>&1 &
pids+=($!)

wait_for() {
    for _ in $(seq 1 300); do
        curl -fs -o /dev/null "$1" && return 0
        sleep 0.1
    done
    echo "nothing answers at $1" >&2
    exit 1
}
wait_for "http://127.0.0.1:$share_port/v1/info"
wait_for "http://127.0.0.1:$exporter_port/"

# Prints "requests_per_second errors" for one wrk run; errors are socket errors and non-2xx answers.
run() {
    wrk -t2 -c"$1" -d"${seconds}s" -H 'Connection: close' "$2" 2>&1 | awk '
        /^Requests\/sec:/ { rate = $2 }
        /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
        /Non-2xx or 3xx responses:/ { errors += $5 }
        END { printf "%.0f %d\n", rate, errors }'
}

echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg), ${seconds}s per run, wrk -t2, Connection: close"
for c in $connections; do
    read -r share share_errors < <(run "$c" "http://127.0.0.1:$share_port/v1/info")
    read -r node node_errors < <(run "$c" "http://127.0.0.1:$exporter_port/")
    awk -v c="$c" -v s="$share" -v se="$share_errors" -v n="$node" -v ne="$node_errors" 'BEGIN {
        printf "-c%-3d share /v1/info %8d req/s (%d errors)   node exporter / %8d req/s (%d errors)   ratio %5.2fx\n",
            c, s, se, n, ne, (n > 0 ? s / n : 0) }'
done
