#!/usr/bin/env bash
# Per-app figures against loads of known size, over the same seconds as pidstat:
#   - a one-core burner (truth 100 % of one core),
#   - fio writing at 100 MiB/s (104.9 MB/s) with direct I/O (truth: its rate limit),
#   - a shell that starts short dd writers one after another, each reaped when it ends (truth: what the
#     shell and its dd children wrote together, counted once),
#   - iperf3 at 200 Mbit/s across a veth pair into a network namespace the script creates (truth: its
#     rate limit, 25 MB/s out),
#   - an iperf3 pair over loopback (truth: 0 per app, as the machine's totals leave loopback out),
#   - an exec wrapper that becomes another program after a while (truth: shown under its new name).
# `korv --json` gives the apps of one 2 s interval; `korv mcp` asks top_apps and app_processes twice, the
# second time after the exec. The measured column reads the kernel around korv's run: the processes' own
# /proc counters (the writers' shell counts the dd children it has reaped, plus those still running), the
# veth's byte counter and ss's acknowledged bytes; top and pidstat run over the same seconds, and the
# machine's figures are set beside top, free and df. Runs as root (network namespace); needs fio, iperf3,
# pidstat (sysstat), top and free (procps), jq.
#
#   bench/accuracy.sh [build folder]        (default: build)
#   DIR=/var/tmp bench/accuracy.sh          (where fio and dd write; a disk-backed file system)
#   KEEP=1 bench/accuracy.sh                 (keeps the raw readings)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
korv=$build/Sources/korv/korv
[ -x "$korv" ] || korv=$(find "$build" -name korv -type f -perm -u+x | head -1)
[ -x "$korv" ] || { echo "no korv in $build" >&2; exit 1; }
for tool in fio iperf3 pidstat ip jq ss top free df python3; do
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
    if [ -n "${KEEP:-}" ]; then echo "readings kept in $work" >&2; else rm -rf "$work"; fi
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

# Ahead of other work on the machine, so that it does have its core.
nice -n -10 "$work/acc-burn" -c 'while :; do :; done' &
pids+=($!)
"$work/acc-fio" --name=acc --filename="$work/fio.dat" --size=512M --rw=write --bs=1M --direct=1 \
    --rate=100m --time_based --runtime=600 >/dev/null 2>&1 &
pids+=($!)
# 1 MB per dd, about ten a second: a steady rate in reaped children.
"$work/acc-writers" -c "while :; do dd if=/dev/zero of='$work/dd.dat' bs=64k count=16 oflag=direct \
    status=none; sleep 0.05; done" &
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

# One reading per line, every tenth of a second, each figure with the time it was read at: the burner's
# processor ticks, the bytes written by fio's and the writers' process trees (a process's own counter holds
# those of the children it has reaped; its running children are added), ss's acknowledged bytes towards the
# namespace and the veth's transmitted bytes.
poll_counters() {
    exec python3 - "$@" <<'PY'
import os, re, subprocess, sys, time
burn, fio, writers = (int(a) for a in sys.argv[1:4])
def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""
def written(pid):
    m = re.search(r"^write_bytes: (\d+)", read(f"/proc/{pid}/io"), re.M)
    return int(m.group(1)) if m else 0
def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task") if os.path.isdir(f"/proc/{pid}/task") else []:
        out += [int(c) for c in read(f"/proc/{pid}/task/{task}/children").split()]
    return out
def tree(pid):
    return written(pid) + sum(written(c) for c in children(pid))
while True:
    fields = []
    stat = read(f"/proc/{burn}/stat").rsplit(")", 1)[-1].split()
    fields += [time.time(), int(stat[11]) + int(stat[12]) if len(stat) > 12 else 0]
    fields += [time.time(), tree(fio), time.time(), tree(writers)]
    before = time.time()
    ss = subprocess.run(["ss", "-tiH", "dst", "10.251.7.2"], capture_output=True, text=True).stdout
    fields += [(before + time.time()) / 2, sum(int(b) for b in re.findall(r"bytes_acked:(\d+)", ss))]
    fields += [time.time(), int(read("/sys/class/net/kacc0/statistics/tx_bytes") or 0)]
    print(" ".join(f"{v:.6f}" if isinstance(v, float) else str(v) for v in fields), flush=True)
    time.sleep(0.1)
PY
}

# korv's first sample does the slow first-time work; its rates cover the 2 s up to the second sample, which
# ends just before it prints: the counters are read every tenth of a second meanwhile, and the measured
# rates are those of the 2 s before korv exits.
poll_counters "${pids[0]}" "${pids[1]}" "${pids[2]}" >"$work/counters.txt" &
poller=$!
until [ -s "$work/counters.txt" ]; do sleep 0.1; done
sleep 0.5
# The same seconds: korv's two samples 2 s apart, pidstat and top over 2 s.
pidstat -u -d -h -p ALL 2 1 >"$work/pidstat.txt" 2>/dev/null &
pidstat_pid=$!
top -b -w 512 -n 2 -d 2 >"$work/top.txt" 2>/dev/null &
top_pid=$!
"$korv" --json >"$work/korv.json"
korv_end=$(date +%s.%N)
# One reading past the end at least, so that the last second is measured rather than guessed.
for _ in $(seq 50); do
    awk -v end="$korv_end" 'END { exit !($1 > end) }' "$work/counters.txt" && break
    sleep 0.1
done
kill "$poller"
wait $pidstat_pid || true
wait $top_pid || true
free -b >"$work/free.txt"
df -B1 --output=avail,target / >"$work/df.txt"
"$korv" >"$work/korv.txt"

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
row() { printf "%-34s %12s %12s %12s %12s %12s\n" "$@"; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
sum() { awk 'BEGIN { s = 0 } { s += $1 } END { print s }'; }
# Reading $1 of the counters (1 the burner, ... 5 the veth): its rate over the 2 s before korv's exit, the
# counter interpolated at both ends, times $2.
measured() {
    awk -v f="$1" -v k="$2" -v end="$korv_end" '
        function at(t,   i) {
            for (i = 2; i <= n; i++)
                if (ts[i] >= t) return v[i - 1] + (v[i] - v[i - 1]) * (t - ts[i - 1]) / (ts[i] - ts[i - 1])
            return v[n]
        }
        { n++; ts[n] = $(2 * f - 1); v[n] = $(2 * f) }
        END { printf "%.1f", (at(end) - at(end - 2)) / 2 * k }' "$work/counters.txt"
}
ticks=$(getconf CLK_TCK)
top_col() {  # %CPU of the processes named $1 in top's second round
    awk -v n="$1" '/^top -/ { r++ } r == 2 && $NF == n { s += $9 } END { printf "%.1f", s }' "$work/top.txt"
}

row "per app" "known" "measured" "korv --json" "MCP" "pidstat/top"
row "burner CPU %" "100" "$(measured 1 "$((100 / ticks))")" "$(app acc-burn cpu | xargs printf %.1f)" \
    "$(mcp_app acc-burn cpu 1 | xargs printf %.1f)" "$(pid_col acc-burn %CPU) / $(top_col acc-burn)"
row "fio write MB/s" "104.9" "$(measured 2 1e-6)" "$(mb "$(app acc-fio diskWrite)")" \
    "$(mb "$(mcp_app acc-fio disk_write 1)")" "$(mb "$(pid_col acc-fio kB_wr/s | awk '{ print $1 * 1024 }')")"
row "dd writers and reaped dd MB/s" "-" "$(measured 3 1e-6)" \
    "$(mb "$(printf '%s\n' "$(app acc-writers diskWrite)" "$(app dd diskWrite)" | sum)")" \
    "$(mb "$(printf '%s\n' "$(mcp_app acc-writers disk_write 1)" "$(mcp_app dd disk_write 1)" | sum)")" \
    "$(mb "$(printf '%s\n' "$(pid_col acc-writers kB_wr/s)" "$(pid_col dd kB_wr/s)" | sum | awk '{ print $1 * 1024 }')")"
row "veth iperf3 out MB/s (ss)" "25.0" "$(measured 4 1e-6)" "$(mb "$(app acc-veth netOut)")" \
    "$(mb "$(mcp_app acc-veth network_out 1)")" "-"
row "  veth device, with headers" "" "$(measured 5 1e-6)" "" "" ""
row "loopback iperf3 pair MB/s" "0.0" "-" \
    "$(mb "$(printf '%s\n' "$(app acc-loop netIn)" "$(app acc-loop netOut)" "$(app acc-loopsrv netIn)" "$(app acc-loopsrv netOut)" | sum)")" \
    "$(mb "$(printf '%s\n' "$(mcp_app acc-loop network_in 1)" "$(mcp_app acc-loop network_out 1)" "$(mcp_app acc-loopsrv network_in 1)" "$(mcp_app acc-loopsrv network_out 1)" | sum)")" "-"
execd=$(jq -r 'select(.id == 3) | .result.content[0].text | fromjson | length' "$work/mcp.jsonl")
row "exec'd process under new name" "1" "-" "-" "$execd" "-"

echo
row "machine" "" "korv" "tool" "" ""
row "CPU busy % (top us+ni+sy)" "" "$(jq '.cpu.user + .cpu.system' "$work/korv.json" | xargs printf %.1f)" \
    "$(awk '/^%Cpu/ { r++ } r == 2 { sub(/^%Cpu\(s\): */, ""); gsub(",", " "); print $1 + $3 + $5; exit }' "$work/top.txt")" "" ""
row "memory used GB (free: total-avail)" "" "$(jq '.memory.used / 1e9' "$work/korv.json" | xargs printf %.2f)" \
    "$(awk '/^Mem:/ { printf "%.2f", ($2 - $7) / 1e9 }' "$work/free.txt")" "" ""
row "disk free GB (df avail of /)" "" "$(grep -o 'Disk [0-9.]* GB free' "$work/korv.txt" | awk '{ print $2 }')" \
    "$(awk 'NR == 2 { printf "%.1f", $1 / 1e9 }' "$work/df.txt")" "" ""
