#!/usr/bin/env bash
# The true kernel cost of the BPF exit records' programs, without the kernel's run-time count
# (kernel.bpf_stats_enabled times every run with two clock reads, which weighs more than the switch hook's one
# compare): bench/bpf_cost times a context switch (pipe ping-pong, two processes on one processor) and an exit
# (fork, _exit, wait) with no object loaded and with each build's object loaded, interleaved round by round,
# and prints per object the medians of (loaded - none) per switch and per exit, with their spread. Then, where
# RATE_SECONDS is above 0, the cost those figures give at the machine's own rate over that span:
#   (context switches, /proc/stat ctxt) x per switch + (processes and threads made, /proc/stat processes) x
#   per exit (net of the switches an exit takes, which ctxt counts already).
# Needs root.
#
#   bench/bpf-cost.sh [BUILD ...]          (build folders holding generated/bpf/BpfExitRecords.bpf.o; this
#                                           tree's build/bench/bpf_cost runs, or BPF_COST; default build)
#   ROUNDS=31 RATE_SECONDS=10 bench/bpf-cost.sh /work/main/build build
#                                         (TRIPS, EXITS, CPU: bench/bpf_cost's --trips, --exits, --cpu)
set -euo pipefail
[[ $(id -u) == 0 ]] || { echo "needs root" >&2; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
builds=("$@")
((${#builds[@]} > 0)) || builds=("$root/build")
cost=${BPF_COST:-$root/build/bench/bpf_cost}
[ -x "$cost" ] || { echo "no $cost: build bpf_cost (or name it with BPF_COST)" >&2; exit 1; }
objects=()
for b in "${builds[@]}"; do
    o=$b/generated/bpf/BpfExitRecords.bpf.o
    [ -f "$o" ] || { echo "no $o" >&2; exit 1; }
    objects+=("$o")
done
args=(--rounds "${ROUNDS:-31}")
[ -z "${TRIPS:-}" ] || args+=(--trips "$TRIPS")
[ -z "${EXITS:-}" ] || args+=(--exits "$EXITS")
[ -z "${CPU:-}" ] || args+=(--cpu "$CPU")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$cost" "${args[@]}" "${objects[@]}" | tee "$out"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

span=${RATE_SECONDS:-0}
((span > 0)) || exit 0
read -r c0 p0 < <(awk '$1 == "ctxt" { c = $2 } $1 == "processes" { p = $2 } END { print c, p }' /proc/stat)
sleep "$span"
read -r c1 p1 < <(awk '$1 == "ctxt" { c = $2 } $1 == "processes" { p = $2 } END { print c, p }' /proc/stat)
echo "over ${span}s: $(((c1 - c0) / span)) context switches and $(((p1 - p0) / span)) processes/threads made a second"
awk -v c=$(((c1 - c0) / span)) -v p=$(((p1 - p0) / span)) '$1 == "cost" {
    s = $3 < 0 ? 0 : $3; e = $4 < 0 ? 0 : $4
    printf "%-60s %.3f %% of a core (switches %.3f %%, exits %.3f %%)\n", $2, (c * s + p * e) / 1e7, c * s / 1e7, p * e / 1e7 }' "$out"
