#!/usr/bin/env bash
# How long each MCP tool takes to answer: starts `korv mcp` on a home of its own (HOME, XDG_* and the history
# database in a temporary folder), calls every tool N times over its standard input and prints each tool's
# p50 (min/median/max over the rounds) and p90 in milliseconds beside the 50 ms goal. The first call of a run
# also waits for the sampler's second reading (rates need two); it is reported apart and left out of the figures.
# A tool's first call may run a program once (dpkg-query for startup_items): that shows as its max, not its p50.
#
#   bench/mcp-tools.sh [build folder or korv ...]          (default: build)
#   N=30 bench/mcp-tools.sh build /tmp/old/korv             (several programs: run one after the other, rounds
#                                                            interleaved, so both see the same machine load)
#   ROUNDS=3 SKIP=system_data bench/mcp-tools.sh            (SKIP: tools not called, separated by commas)
#   EXEC=1 bench/mcp-tools.sh      (then runs each tool once under strace and lists the programs it starts)
#   MAP=99 bench/mcp-tools.sh      (a home map of about a million entries first, by bench/map_fixture with 99
#                                   files a folder: the map tools answer from a real map, not "no map")
#   PROFILE=storage_map bench/mcp-tools.sh   (then counts the instructions of N calls of that tool with
#                                   callgrind and prints the functions that take the most)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
calls=${N:-20}
rounds=${ROUNDS:-1}
skip=${SKIP:-}
trace=${EXEC:-0}
map=${MAP:-}
profile=${PROFILE:-}

targets=()
for arg in "$@"; do
    case $arg in
        -h | --help) sed -n '2,13p' "$0" | cut -c3-; exit 0 ;;
        *) targets+=("$arg") ;;
    esac
done
source "$root/bench/programs.sh"
bench_programs korv "${targets[@]}"
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }
[ "$trace" = 0 ] || command -v strace >/dev/null || { echo "strace is missing (apt-get install strace)" >&2; exit 1; }

home=$(mktemp -d /tmp/korv-mcp-bench.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/state" "$home/runtime"
chmod 700 "$home/runtime"

export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime KORVISTA_HISTORY_DB=$home/history.sqlite
if [ -n "$map" ]; then
    fixture=$(dirname "${programs[0]}")/../bench/map_fixture
    [ -x "$fixture" ] || { echo "no $fixture: build map_fixture first" >&2; exit 1; }
    "$fixture" "$map"
fi
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$calls" "$rounds" "$skip" "$trace" "$profile" "${programs[@]}" <<'EOF'
import json, os, statistics, subprocess, sys, time, tempfile, collections

calls, rounds, skip, trace = int(sys.argv[1]), int(sys.argv[2]), set(filter(None, sys.argv[3].split(","))), sys.argv[4] != "0"
profile = sys.argv[5]
programs = sys.argv[6:]
GOAL = 50.0
ARGS = {"app_processes": {"app": "korv"}}

def start(program, prefix=()):
    return subprocess.Popen([*prefix, program, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)

class Client:
    def __init__(self, proc):
        self.proc, self.next = proc, 0
        self.out = proc.stdout
    def ask(self, method, params=None):
        self.next += 1
        line = json.dumps({"jsonrpc": "2.0", "id": self.next, "method": method, "params": params or {}}) + "\n"
        began = time.perf_counter()
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        reply = self.out.readline()  # buffered: an unbuffered readline reads a byte at a time
        took = (time.perf_counter() - began) * 1000
        if not reply:
            raise SystemExit("korv mcp ended early")
        return json.loads(reply), took
    def close(self):
        self.proc.stdin.close()
        self.proc.wait()

def tool_names(client):
    reply, _ = client.ask("tools/list")
    return [t["name"] for t in reply["result"]["tools"]]

# times[program][tool][round] = the calls of that round; first[program] = each round's first call
times = {p: collections.defaultdict(lambda: [[] for _ in range(rounds)]) for p in programs}
first = {p: [] for p in programs}
for r in range(rounds):
    for program in programs:
        client = Client(start(program))
        client.ask("initialize")
        names = [n for n in tool_names(client) if n not in skip]
        # The first tool call waits for the second reading of the sampler; note it apart.
        _, took = client.ask("tools/call", {"name": "get_overview", "arguments": {}})
        first[program].append(took)
        for _ in range(calls):
            for name in names:
                _, took = client.ask("tools/call", {"name": name, "arguments": ARGS.get(name, {})})
                times[program][name][r].append(took)
        client.close()

def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]

for program in programs:
    print(f"\n{program}: {calls} calls a tool in each of {rounds} round(s); skipped: {', '.join(sorted(skip)) or 'none'}")
    print("first call (waits for the second reading): " + ", ".join(f"{t:.0f} ms" for t in first[program]))
    print(f"{'tool':<20} {'p50 ms min/median/max of the rounds':>36} {'p90 ms':>8} {'max ms':>8}   goal {GOAL:.0f} ms")
    for name, per_round in times[program].items():
        p50s = sorted(pct(v, 0.5) for v in per_round)
        every = [t for v in per_round for t in v]
        p50 = statistics.median(p50s)
        spread = f"{p50s[0]:.1f} / {p50:.1f} / {p50s[-1]:.1f}"
        print(f"{name:<20} {spread:>36} {pct(every, 0.9):8.1f} {max(every):8.1f}   {'ok' if p50 <= GOAL else 'OVER'}")

if trace:
    for program in programs:
        print(f"\nprograms started by each tool of {program} (one call, strace -f -e execve):")
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "exec")
            client = Client(start(program, ("strace", "-f", "-qq", "-e", "trace=execve", "-o", log)))
            client.ask("initialize")
            names = [n for n in tool_names(client) if n not in skip]
            client.ask("tools/call", {"name": "get_overview", "arguments": {}})
            for name in names:
                seen = os.path.getsize(log)
                client.ask("tools/call", {"name": name, "arguments": ARGS.get(name, {})})
                started = []
                with open(log) as f:
                    f.seek(seen)
                    lines = f.read().splitlines()
                for line in lines:
                    if "execve(" in line and "= 0" in line:
                        started.append(os.path.basename(line.split('execve("', 1)[1].split('"', 1)[0]))
                print(f"{name:<20} {', '.join(started) or '-'}")
            client.close()

if profile:
    for program in programs:
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "callgrind.out")
            client = Client(start(program, ("valgrind", "--tool=callgrind", "--collect-atstart=no",
                                            "--toggle-collect=*McpTools::call*", "--callgrind-out-file=" + out)))
            client.ask("initialize")
            client.ask("tools/call", {"name": "get_overview", "arguments": {}})
            for _ in range(calls):
                client.ask("tools/call", {"name": profile, "arguments": ARGS.get(profile, {})})
            client.close()
            print(f"\ninstructions of {calls} calls of {profile} in {program} (callgrind, inclusive, top 25):")
            report = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True, text=True).stdout
            lines = [l for l in report.splitlines() if l.strip() and l.strip()[0].isdigit()]
            print("\n".join(line[:200] for line in lines[:25]))
EOF
