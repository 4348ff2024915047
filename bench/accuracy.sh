#!/usr/bin/env bash
# Per-app figures against loads of known size, over the same seconds as pidstat:
#   - a one-core burner (truth 100 % of one core),
#   - fio writing at 100 MB/s with direct I/O (truth: its rate limit),
#   - a shell that starts short dd writers one after another, each reaped when it ends (truth: 16 MB/s
#     for the shell and its dd children together, counted once),
#   - iperf3 at 200 Mbit/s across a veth pair into a network namespace the script creates (truth: its
#     rate limit, 25 MB/s out),
#   - an iperf3 pair over loopback (truth: 0 per app, as the machine's totals leave loopback out),
#   - an exec wrapper that becomes another program after a while (truth: shown under its new name).
# `korv --json` gives the apps of one 2 s interval; `korv mcp` asks top_apps and app_processes twice, the
# second time after the exec. Runs as root (network namespace); needs fio, iperf3, pidstat (sysstat).
#
#   bench/accuracy.sh [build folder]        (default: build)
#   DIR=/var/tmp bench/accuracy.sh          (where fio and dd write; a disk-backed file system)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
korv=$build/Sources/korv/korv
[ -x "$korv" ] || korv=$(find "$build" -name korv -type f -perm -u+x | head -1)
[ -x "$korv" ] || { echo "no korv in $build" >&2; exit 1; }
for tool in fio iperf3 pidstat ip jq; do
    command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${DIR:-/var/tmp}/korv-accuracy.XXXXXX")
ns=korv-acc-$$
pids=()
finish() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    ip link del kacc0 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# Each load under a name of its own, so each is an app of its own.
cp "$(command -v fio)" "$work/acc-fio"
cp "$(command -v iperf3)" "$work/acc-veth"
cp "$(command -v iperf3)" "$work/acc-loop"
cp "$(command -v iperf3)" "$work/acc-loopsrv"
cp /bin/sh "$work/acc-burn"
cp /bin/sh "$work/acc-writers"
cp /bin/sleep "$work/acc-execd"

"$work/acc-burn" -c 'while :; do :; done' &
pids+=($!)
"$work/acc-fio" --name=acc --filename="$work/fio.dat" --size=512M --rw=write --bs=1M --direct=1 \
    --rate=100m --time_based --runtime=600 >/dev/null 2>&1 &
pids+=($!)
# 8 MB per dd, every half second: 16 MB/s in reaped children.
"$work/acc-writers" -c "while :; do dd if=/dev/zero of='$work/dd.dat' bs=1M count=8 oflag=direct \
    status=none; sleep 0.5; done" &
pids+=($!)

ip netns add "$ns"
ip link add kacc0 type veth peer name kacc1
ip link set kacc1 netns "$ns"
ip addr add 10.251.7.1/24 dev kacc0
ip link set kacc0 up
ip netns exec "$ns" ip addr add 10.251.7.2/24 dev kacc1
ip netns exec "$ns" ip link set kacc1 up
ip netns exec "$ns" ip link set lo up
ip netns exec "$ns" iperf3 -s -p 5301 >/dev/null 2>&1 &
pids+=($!)
"$work/acc-loopsrv" -s -B 127.0.0.1 -p 5302 >/dev/null 2>&1 &
pids+=($!)
sleep 1
"$work/acc-veth" -c 10.251.7.2 -p 5301 -b 200M -t 600 >/dev/null 2>&1 &
pids+=($!)
"$work/acc-loop" -c 127.0.0.1 -p 5302 -b 400M -t 600 >/dev/null 2>&1 &
pids+=($!)
sh -c "sleep 8; exec '$work/acc-execd' 600" &
pids+=($!)
sleep 3  # every load at its pace

# The same seconds: korv's two samples 2 s apart, pidstat over 2 s, the writers' bytes from their output.
pidstat -u -d -h -p ALL 2 1 >"$work/pidstat.txt" 2>/dev/null &
pidstat_pid=$!
"$korv" --json >"$work/korv.json"
wait $pidstat_pid || true

# The MCP tools: once now, once after the exec (the process is already known to the session then).
{
    echo '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"accuracy","version":"1"}}}'
    sleep 4
    echo '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"top_apps","arguments":{"limit":100}}}'
    sleep 6
    echo '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"top_apps","arguments":{"limit":100}}}'
    echo '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"app_processes","arguments":{"app":"acc-execd"}}}'
    sleep 1
} | "$korv" mcp >"$work/mcp.jsonl" 2>/dev/null

app() { jq -r --arg n "$1" --arg f "$2" '[.apps[] | select(.name == $n) | .[$f]] | add // 0' "$work/korv.json"; }
pid_col() {  # the sum of one pidstat column over the processes named $1
    awk -v n="$1" -v col="$2" '
        /^#/ { for (i = 1; i <= NF; i++) if ($i == col) c = i - 1; next }
        $NF == n && c { s += $c } END { printf "%.1f", s }' "$work/pidstat.txt"
}
mcp_app() {  # field $2 of app $1 in MCP reply $3
    jq -r --arg n "$1" --arg f "$2" --argjson id "$3" \
        'select(.id == $id) | .result.content[0].text | fromjson | [.[] | select(.name == $n) | .[$f]] | add // 0' \
        "$work/mcp.jsonl"
}
row() { printf "%-34s %14s %14s %14s %14s\n" "$@"; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

row "figure" "truth" "korv --json" "MCP" "pidstat"
row "burner CPU %" "100" "$(app acc-burn cpu)" "$(mcp_app acc-burn cpu 1 | xargs printf %.1f)" \
    "$(pid_col acc-burn %CPU)"
row "fio write MB/s" "100.0" "$(mb "$(app acc-fio diskWrite)")" \
    "$(mb "$(mcp_app acc-fio disk_write 1)")" "$(mb "$(pid_col acc-fio kB_wr/s | awk '{ print $1 * 1000 }')")"
sum() { awk 'BEGIN { s = 0 } { s += $1 } END { print s }'; }
row "dd writers + their reaped dd MB/s" "16.0" "$(mb "$(printf '%s\n' "$(app acc-writers diskWrite)" "$(app dd diskWrite)" | sum)")" \
    "$(mb "$(printf '%s\n' "$(mcp_app acc-writers disk_write 1)" "$(mcp_app dd disk_write 1)" | sum)")" \
    "$(mb "$(printf '%s\n' "$(pid_col acc-writers kB_wr/s)" "$(pid_col dd kB_wr/s)" | sum | awk '{ print $1 * 1000 }')")"
row "veth iperf3 out MB/s" "25.0" "$(mb "$(app acc-veth netOut)")" \
    "$(mb "$(mcp_app acc-veth network_out 1)")" "-"
row "loopback iperf3 pair MB/s" "0.0" \
    "$(mb "$(printf '%s\n' "$(app acc-loop netIn)" "$(app acc-loop netOut)" "$(app acc-loopsrv netIn)" "$(app acc-loopsrv netOut)" | sum)")" \
    "$(mb "$(printf '%s\n' "$(mcp_app acc-loop network_in 1)" "$(mcp_app acc-loop network_out 1)" "$(mcp_app acc-loopsrv network_in 1)" "$(mcp_app acc-loopsrv network_out 1)" | sum)")" "-"
execd=$(jq -r 'select(.id == 3) | .result.content[0].text | fromjson | length' "$work/mcp.jsonl")
row "exec'd process under new name" "1" "-" "$execd" "-"
