#!/usr/bin/env bash
# Processor time of each thread of a running program over a period, by thread name (threads of one name
# added up), from the scheduler's own run-time count (/proc/PID/task/TID/schedstat, in nanoseconds: finer
# than the clock ticks of /proc/PID/stat, so the quiet threads of an idle app show what they cost).
#
#   bench/app-threads.sh PID [SECONDS]      (default 60)
#
# e.g. beside bench/idle-app.sh's way of starting the app, with bench/exit_forker 2000 100 running, to see
# what the threads other than the sampler's cost per tick. Threads started during the period count from 0.
set -euo pipefail
pid=${1:?usage: bench/app-threads.sh PID [SECONDS]}
span=${2:-60}
[ -r "/proc/$pid/task" ] || { echo "no process $pid" >&2; exit 1; }

snapshot() {
    for t in /proc/"$pid"/task/*; do
        # A thread that ends meanwhile is left out.
        { read -r name <"$t/comm" && read -r run _ <"$t/schedstat"; } 2>/dev/null || continue
        printf '%s %s %s\n' "${t##*/}" "${name// /_}" "$run"
    done
}
before=$(snapshot)
sleep "$span"
after=$(snapshot)
echo "threads of $pid over ${span}s, load $(cut -d' ' -f1-3 /proc/loadavg): ms of processor time, % of a core"
awk -v s="$span" 'NR == FNR { a[$1] = $3; next }
    { d = $3 - ($1 in a ? a[$1] : 0); n[$2] += d; total += d }
    END { for (k in n) printf "  %-20s %9.2f ms %8.4f %%\n", k, n[k] / 1e6, n[k] / 1e7 / s
          printf "  %-20s %9.2f ms %8.4f %%\n", "(all)", total / 1e6, total / 1e7 / s }' \
    <(echo "$before") <(echo "$after") | sort -k2 -rn
