#!/usr/bin/env bash
# A client behind a slow crowd: the share of requests answered 200 while slow connections hold on
# (bench/share_crowd_bench.cpp's BM_PeerUnderCrowd), for the application's own share server (the app started
# hidden with sharing on loopback, a home of its own) and for prometheus-node-exporter, each on a free
# loopback port, in interleaved rounds, at each delay of DELAYS between a client's connect and its request
# (a client over a real network sends its request a round trip after connecting).
#
#   bench/share-crowd-vs-node-exporter.sh [build folder]      (default: build)
#   ROUNDS=3 CROWD="0/500 4/256" DELAYS="0 50 500" REQUESTS=100 KORVISTA_CROWD_SECONDS=10 bench/share-crowd-vs-node-exporter.sh
#
# CROWD lists addresses/connections-per-address; 0 addresses means the requests' own address (one NAT).
# Every load is bounded (the crowd's connections, one request at a time) and on 127.0.0.0/8; everything
# started here is ended on exit. Needs prometheus-node-exporter (Debian package of the same name).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${ROUNDS:-3}
crowds=${CROWD:-0/500}
delays=${DELAYS:-0 50 500}
export KORVISTA_CROWD_REQUESTS=${REQUESTS:-100}
export KORVISTA_CROWD_SECONDS=${KORVISTA_CROWD_SECONDS:-5}
bench=$build/bench/share_crowd_bench
app=$build/Sources/Korvista

[ -x "$bench" ] || { echo "no $bench: build share_crowd_bench first" >&2; exit 1; }
[ -x "$app" ] || { echo "no $app: build the application first" >&2; exit 1; }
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
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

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

# The answered share of one run against the server on `port` at `path`.
answered() {
    KORVISTA_CROWD_PEER_PORT=$1 KORVISTA_CROWD_PEER_PATH=$2 KORVISTA_CROWD_DELAY_MS=$3 \
        "$bench" --benchmark_filter="^BM_PeerUnderCrowd/$4/$5/" --benchmark_format=json 2>/dev/null |
        python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"]; print("%.1f" % b[0]["answered_pct"] if b and "answered_pct" in b[0] else "nan")'
}

stats() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { printf "min %5.1f  median %5.1f  max %5.1f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg), $KORVISTA_CROWD_REQUESTS requests per run, $rounds rounds"
for c in $crowds; do
    addresses=${c%/*}
    each=${c#*/}
    label=$([ "$addresses" = 0 ] && echo "$each slow from the client's own address" || echo "$addresses addresses x $each slow")
    for d in $delays; do
        ours=""
        theirs=""
        for r in $(seq 1 "$rounds"); do
            echo "$label, delay $d ms, round $r, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
            ours="$ours $(answered "$share_port" /v1/info "$d" "$addresses" "$each")"
            theirs="$theirs $(answered "$exporter_port" / "$d" "$addresses" "$each")"
        done
        echo "$label, request ${d} ms after connect: answered %  app's share server [$ours ] $(echo "$ours" | stats)"
        echo "$label, request ${d} ms after connect: answered %  node exporter      [$theirs ] $(echo "$theirs" | stats)"
    done
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
