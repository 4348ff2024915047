#!/usr/bin/env bash
# A prompt client behind a slow crowd: the share of 1,000 requests answered 200 while slow connections hold
# on (bench/share_crowd_bench.cpp), for the share server (in the benchmark's process) and for
# prometheus-node-exporter (started here on a free loopback port, ended after), in interleaved rounds.
#
#   bench/share-crowd-vs-node-exporter.sh [build folder]      (default: build)
#   ROUNDS=3 CROWD="0/500 4/256" KORVISTA_CROWD_SECONDS=20 bench/share-crowd-vs-node-exporter.sh
#
# CROWD lists addresses/connections-per-address; 0 addresses means the requests' own address (one NAT).
# Needs prometheus-node-exporter (Debian package of the same name).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${ROUNDS:-3}
crowds=${CROWD:-0/500}
export KORVISTA_CROWD_SECONDS=${KORVISTA_CROWD_SECONDS:-20}
bench=$build/bench/share_crowd_bench

[ -x "$bench" ] || { echo "no $bench: build share_crowd_bench first" >&2; exit 1; }
exporter=$(command -v prometheus-node-exporter || true)
[ -n "$exporter" ] || { echo "prometheus-node-exporter is missing (apt-get install prometheus-node-exporter)" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

work=$(mktemp -d)
pid=
finish() {
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap finish EXIT

port=$(free_port)
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
"$exporter" --web.listen-address="127.0.0.1:$port" >"$work/exporter.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    curl -fs -o "$work/probe" "http://127.0.0.1:$port/" && break
    sleep 0.1
done
# An exporter that never answered would read as one that fails under the crowd.
curl -fs -o "$work/probe" "http://127.0.0.1:$port/" || { echo "node_exporter did not answer:" >&2; cat "$work/exporter.log" >&2; exit 1; }

# Prints the answered share of one run of one benchmark.
answered() {
    KORVISTA_CROWD_PEER_PORT=$port KORVISTA_CROWD_PEER_PATH=/ "$bench" --benchmark_filter="^$1/$2/$3/" \
        --benchmark_format=json 2>/dev/null |
        python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"]; print("%.1f" % b[0]["answered_pct"] if b and "answered_pct" in b[0] else "nan")'
}

stats() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { printf "min %5.1f  median %5.1f  max %5.1f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo "machine: $(nproc) processors, crowd ${KORVISTA_CROWD_SECONDS}s per run, $rounds rounds"
for c in $crowds; do
    addresses=${c%/*}
    each=${c#*/}
    ours=""
    theirs=""
    for r in $(seq 1 "$rounds"); do
        echo "round $r, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
        ours="$ours $(answered BM_ShareServerUnderCrowd "$addresses" "$each")"
        theirs="$theirs $(answered BM_PeerUnderCrowd "$addresses" "$each")"
    done
    label=$([ "$addresses" = 0 ] && echo "$each slow from the client's own address" || echo "$addresses addresses x $each slow")
    echo "$label: answered %  share server [$ours ] $(echo "$ours" | stats)"
    echo "$label: answered %  node exporter [$theirs ] $(echo "$theirs" | stats)"
done
