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
#   ONLY=fan_spinups bench/mcp-tools.sh                      (ONLY: the tools called, separated by commas)
#   ARGS='{"fan_spinups": {"range": "7d"}}' bench/mcp-tools.sh   (the arguments of some tools, as JSON)
#   SAME=1 bench/mcp-tools.sh build /tmp/old/korv   (then asks each program once more, side by side, and says
#                                   whether each tool's answer is the same in all; "since" and "generated"
#                                   stamps aside, which name the moment asked)
#   EXEC=1 bench/mcp-tools.sh      (then runs each tool once under strace and lists the programs it starts)
#   MAP=99 bench/mcp-tools.sh      (a home map of about a million entries first, by bench/map_fixture with 99
#                                   files a folder: the map tools answer from a real map, not "no map")
#   PROFILE=storage_map bench/mcp-tools.sh   (then counts the instructions of N calls of that tool with
#                                   callgrind and prints the functions that take the most)
#   DAYS=30 bench/mcp-tools.sh     (a history of that many days up to now first: a minute row a minute with a
#                                   fan speed, 20 busy apps in every 5-minute window with 3 processes each;
#                                   `history` is then asked for 30 days; each program reads its own copy)
#   DAYS=30 KEEP=/tmp/h30.sqlite bench/mcp-tools.sh   (the history made is also copied to that file)
#   HISTORY=/tmp/h30.sqlite bench/mcp-tools.sh build /tmp/old/korv   (each program reads its own copy of that
#                                   file, so runs on different days and builds read the same history)
#   CROWD=1600,350 bench/mcp-tools.sh build /tmp/old/korv   (a busy machine first: 1600 sleeping processes and
#                                   350 shells each waiting on one, whose command lines startup_items reads)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
calls=${N:-20}
rounds=${ROUNDS:-1}
skip=${SKIP:-}
only=${ONLY:-}
same=${SAME:-0}
trace=${EXEC:-0}
map=${MAP:-}
profile=${PROFILE:-}
days=${DAYS:-0}
keep=${KEEP:-}
given=${HISTORY:-}
crowd=${CROWD:-}
[ -z "$given" ] || [ -f "$given" ] || { echo "no history file $given" >&2; exit 1; }

targets=()
for arg in "$@"; do
    case $arg in
        -h | --help) sed -n '2,29p' "$0" | cut -c3-; exit 0 ;;
        *) targets+=("$arg") ;;
    esac
done
source "$root/bench/programs.sh"
bench_programs korv "${targets[@]}"
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }
[ "$trace" = 0 ] || command -v strace >/dev/null || { echo "strace is missing (apt-get install strace)" >&2; exit 1; }

home=$(mktemp -d /tmp/korv-mcp-bench.XXXXXX)
crowded=()
trap 'rm -rf "$home"; [ ${#crowded[@]} -eq 0 ] || kill -- "${crowded[@]/#/-}" 2>/dev/null || true' EXIT
if [ -n "$crowd" ]; then
    # Each in a process group of its own, so that a shell's sleep ends with it.
    for ((i = 0; i < ${crowd%%,*}; i++)); do
        setsid sleep 100000 </dev/null >/dev/null 2>&1 &
        crowded+=($!)
    done
    for ((i = 0; i < ${crowd#*,}; i++)); do
        setsid sh -c 'sleep 100000; :' </dev/null >/dev/null 2>&1 &
        crowded+=($!)
    done
    echo "crowd of $(ls /proc | grep -c '^[0-9]') processes"
fi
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

KEEP=$keep GIVEN=$given \
python3 - "$calls" "$rounds" "$skip" "$trace" "$profile" "$days" "$only" "$same" "${programs[@]}" <<'EOF'
import json, os, shutil, sqlite3, statistics, subprocess, sys, time, tempfile, collections

calls, rounds, skip, trace = int(sys.argv[1]), int(sys.argv[2]), set(filter(None, sys.argv[3].split(","))), sys.argv[4] != "0"
profile = sys.argv[5]
days = int(sys.argv[6])
only = set(filter(None, sys.argv[7].split(",")))
same = sys.argv[8] != "0"
programs = sys.argv[9:]
GOAL = 50.0
ARGS = {"app_processes": {"app": "korv"}}
given = os.environ.get("GIVEN", "")
if days or given:
    ARGS["history"] = {"range": "30d"}
ARGS.update(json.loads(os.environ.get("ARGS") or "{}"))

# Each program reads a history file of its own, so that what one does to the file (an index it adds) is not
# what the other finds.
history = {p: os.environ["KORVISTA_HISTORY_DB"] + f".{i}" for i, p in enumerate(programs)}

def start(program, prefix=()):
    env = dict(os.environ, KORVISTA_HISTORY_DB=history[program])
    return subprocess.Popen([*prefix, program, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)

def fill(path, days):
    """A history of `days` days up to now, in the shape the application records it."""
    db = sqlite3.connect(path)
    now = int(time.time())
    first = now - days * 86400
    db.execute("BEGIN")
    db.executemany(
        "INSERT INTO system (ts, secs, cpu, mem, gpu, disk_r, disk_w, net_in, net_out, battery, power, on_battery, "
        "thermal, pressure, wifi_rssi, fan_rpm) VALUES (?, 60, ?, 8e9, ?, 1e6, 2e6, 3e4, 1e4, NULL, 12, 0, ?, 1, "
        "-60, ?)",
        ((first + 60 * m, 10 + m % 37, m % 13, m % 4 if m % 4 else None, 3000 if m % 180 < 6 else 1200)
         for m in range(1, days * 1440 + 1)))
    apps = [f"/usr/share/applications/app{a}.desktop" for a in range(20)]
    db.executemany(
        "INSERT INTO apps (ts, app_id, name, bundle, cpu, mem, mem_peak, disk, net, energy, gpu, procs, disk_w) "
        "VALUES (?, ?, ?, ?, ?, 4e8, 4e8, 1e6, 1e5, 0.1, 0, 4, 5e5)",
        ((first + 300 * w, app, f"App {a}", app, 12.5 + a) for w in range(1, days * 288 + 1)
         for a, app in enumerate(apps)))
    db.executemany(
        "INSERT INTO app_procs (ts, app_id, pid, name, command, cpu, mem_peak, disk, net) "
        "VALUES (?, ?, ?, ?, ?, 3.1, 1e8, 1e5, 1e4)",
        ((first + 300 * w, app, 4000000 + 10 * a + k, f"proc{k}", f"proc{k} --run") for w in range(1, days * 288 + 1)
         for a, app in enumerate(apps) for k in range(3)))
    db.execute("COMMIT")
    db.close()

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
    return [t["name"] for t in reply["result"]["tools"] if not only or t["name"] in only]

if days:
    # The program makes the file with its tables; the rows go in beside them, then each program gets a copy.
    made = Client(start(programs[0]))
    made.ask("initialize")
    made.ask("tools/call", {"name": "history", "arguments": {}})
    made.close()
    began = time.perf_counter()
    fill(history[programs[0]], days)
    for p in programs[1:]:
        shutil.copyfile(history[programs[0]], history[p])
    print(f"history of {days} days filled in {time.perf_counter() - began:.0f} s")
    if os.environ.get("KEEP"):
        shutil.copyfile(history[programs[0]], os.environ["KEEP"])
elif given:
    for p in programs:
        shutil.copyfile(given, history[p])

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
        spread = f"{p50s[0]:.2f} / {p50:.2f} / {p50s[-1]:.2f}"
        print(f"{name:<20} {spread:>36} {pct(every, 0.9):8.1f} {max(every):8.1f}   {'ok' if p50 <= GOAL else 'OVER'}")

if same:
    # Every program asked in turn, at about the same moment, on its own copy of the same history.
    clients = {p: Client(start(p)) for p in programs}
    for client in clients.values():
        client.ask("initialize")
        client.ask("tools/call", {"name": "get_overview", "arguments": {}})
    def plain(value):
        if isinstance(value, dict):
            return {k: plain(v) for k, v in value.items() if k not in ("since", "generated")}
        if isinstance(value, list):
            return [plain(v) for v in value]
        if isinstance(value, str) and value.startswith("{"):
            try:
                return plain(json.loads(value))  # a tool's answer, as the text of its content
            except ValueError:
                pass
        return value
    print("\nanswers compared between the programs:")
    for name in tool_names(clients[programs[0]]):
        if name in skip:
            continue
        answers = []
        for p in programs:
            reply, _ = clients[p].ask("tools/call", {"name": name, "arguments": ARGS.get(name, {})})
            answers.append(plain(reply.get("result", reply)))
        print(f"{name:<20} {'same' if all(a == answers[0] for a in answers) else 'DIFFERENT'}"
              f" ({len(json.dumps(answers[0]))} bytes)")
    for client in clients.values():
        client.close()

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
