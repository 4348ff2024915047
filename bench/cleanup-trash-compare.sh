#!/usr/bin/env bash
# Move to Trash of one small cache folder by the clean-up, beside trash-put and gio trash of the same folder,
# in one hyperfine run, while many idle processes run (sleep) and another process keeps descriptors of their
# /proc files open, as a monitor does. Prints the processor time (user + system) of each command and its ratio
# to trash-put; everything started here is stopped at the end.
#
#   bench/cleanup-trash-compare.sh [processes] [runs] [driver...]
#
# processes: idle processes started first (default 1500); runs: timed runs of each command (default 20);
# driver: one or more builds of bench/cleanup_trash_driver to compare (default build/bench/...). HOME and the
# XDG folders point into a scratch folder, so nothing reaches the real Trash. INTERLEAVE=1 runs the commands
# in turn, one run of each a round, instead of all runs of one after the other (hyperfine), so each round
# sees the same machine load: the median processor time of each is printed.
set -euo pipefail
processes=${1:-1500}
runs=${2:-20}
shift $(($# < 2 ? $# : 2))
drivers=("$@")
[ ${#drivers[@]} -gt 0 ] || drivers=("$(dirname "$0")/../build/bench/cleanup_trash_driver")
for tool in trash-put gio python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/cleanup-compare-XXXXXX)
pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop EXIT

for ((i = 0; i < processes; i++)); do
  sleep 100000 &
  pids+=($!)
done
# Four /proc files of each idle process kept open by one other process.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
python3 - "${pids[@]}" <<'EOF' &
import os, signal, sys
kept = []
for pid in sys.argv[1:]:
    for name in ("stat", "statm", "status", "io"):
        try:
            kept.append(os.open(f"/proc/{pid}/{name}", os.O_RDONLY))
        except OSError:
            pass
print(f"{len(kept)} /proc descriptors kept by process {os.getpid()}", file=sys.stderr)
signal.pause()
EOF
pids+=($!)

export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share XDG_CACHE_HOME=$scratch/home/.cache
export XDG_CONFIG_HOME=$scratch/home/.config XDG_STATE_HOME=$scratch/home/.local/state
mkdir -p "$XDG_DATA_HOME/Trash/files" "$XDG_DATA_HOME/Trash/info" "$XDG_CACHE_HOME"
folder=$XDG_CACHE_HOME/one-cache
# A fresh folder before each run: a 2 KB index and a 512-byte entry in a sub-folder.
prepare="bash -c 'mkdir -p $folder/sub && head -c 2048 /dev/zero >$folder/index.bin && head -c 512 /dev/zero >$folder/sub/entry'"
sleep 1  # the descriptors are opened
echo "$(ls /proc | grep -c '^[0-9]') processes running"

if [ "${INTERLEAVE:-0}" != 0 ]; then
  python3 - "$runs" "$folder" "${drivers[@]}" <<'EOF'
import os, resource, statistics, subprocess, sys
runs, folder, drivers = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
commands = [(f"clean-up {i} ({d})", [d, "move", folder]) for i, d in enumerate(drivers)]
commands += [("trash-put", ["trash-put", folder]), ("gio trash", ["gio", "trash", folder])]
def prepare():
    os.makedirs(folder + "/sub", exist_ok=True)
    open(folder + "/index.bin", "wb").write(bytes(2048))
    open(folder + "/sub/entry", "wb").write(bytes(512))
def cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime
times = {name: [] for name, _ in commands}
for r in range(runs + 2):  # the first two rounds warm up
    for name, argv in commands:
        prepare()
        before = cpu()
        done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = cpu() - before
        if done.returncode != 0 or os.path.exists(folder):
            print(f"{name}: did not move the folder (status {done.returncode})")
        if r >= 2:
            times[name].append(took)
base = statistics.median(times["trash-put"])
print(f"{'command (median of the rounds, interleaved)':70s} {'cpu ms':>8s} {'x trash-put':>11s}")
for name, t in times.items():
    m = statistics.median(t)
    print(f"{name:70s} {m * 1000:8.1f} {m / base:11.2f}")
EOF
  exit 0
fi
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }
args=()
n=0
for d in "${drivers[@]}"; do
  args+=(-n "clean-up $n ($d)" "$d move $folder")
  n=$((n + 1))
done
args+=(-n "trash-put" "trash-put $folder" -n "gio trash" "gio trash $folder")
hyperfine -N --warmup 2 --runs "$runs" --prepare "$prepare" --export-json "$scratch/times.json" "${args[@]}" \
  >"$scratch/hyperfine.txt"
python3 - "$scratch/times.json" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = next(r for r in results if r["command"] == "trash-put")
def cpu(r):
    return r["user"] + r["system"]
print(f"{'command (mean of the runs)':70s} {'cpu ms':>8s} {'wall ms':>8s} {'x trash-put':>11s}")
for r in results:
    print(f"{r['command']:70s} {cpu(r) * 1000:8.1f} {r['mean'] * 1000:8.1f} {cpu(r) / cpu(base):11.2f}")
EOF
