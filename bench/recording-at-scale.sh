#!/usr/bin/env bash
# Whether a recording taken "every second" holds its pace with many processes: the application runs
# offscreen (window shown, a home of its own, the sample interval set to 1 s), records for SECONDS through the
# page-capture run, and the gaps between the recording's stored samples are counted. Sleeping processes are
# started (and ended) by the script to reach about PROCESSES processes. Several builds given at once run one
# after the other on the same crowd, so a before/after comparison sees the same machine.
#
#   bench/recording-at-scale.sh [build folder or program ...]      (default: build)
#   PROCESSES=5000 SECONDS=300 bench/recording-at-scale.sh build /tmp/old/Korvista
#
# A gap is two stored samples more than 2 s apart. The sampler's own time per tick is printed from the
# recording too (the samples' `secs`, the interval each one covers).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
span=$(printenv SECONDS || echo 180)
want=${PROCESSES:-5000}
warmup=${WARMUP:-20}

targets=("$@")
source "$root/bench/programs.sh"
bench_programs Korvista "${targets[@]}"
apps=("${programs[@]}")
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (Debian package sqlite3)" >&2; exit 1; }

processes() { ls /proc | grep -c '^[0-9]'; }

sleepers=()
homes=()
finish() {
    [ ${#sleepers[@]} -eq 0 ] || kill "${sleepers[@]}" 2>/dev/null || true
    for h in "${homes[@]}"; do rm -rf "$h"; done
}
trap finish EXIT
extra=$((want - $(processes)))
for ((i = 0; i < extra; i++)); do
    sleep 100000 &
    sleepers+=($!)
done

echo "machine: $(nproc) processors, $(processes) processes, load $(cut -d' ' -f1-3 /proc/loadavg), recording ${span}s every second"
for app in "${apps[@]}"; do
    home=$(mktemp -d)
    homes+=("$home")
    mkdir -p "$home"/{data,config/Korvista,cache,state,run,secrets,shots}
    chmod 700 "$home/run"
    printf '[General]\nsampleInterval=1\n' >"$home/config/Korvista/Korvista.conf"
    start=$(date +%s)
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" \
        KORVISTA_HISTORY_DB="$home/history.sqlite" KORVISTA_SECRETS_DIR="$home/secrets" \
        QT_QPA_PLATFORM=offscreen KORVISTA_SNAPSHOTS="$home/shots" KORVISTA_PAGES=sessions \
        KORVISTA_WARMUP="$warmup" KORVISTA_RECORD_SECONDS="$span" \
        timeout $((warmup + span + 120)) "$app" >"$home/app.log" 2>&1 || true
    ended=$(date +%s)
    rows=$(sqlite3 -separator ' ' "$home/history.sqlite" 'SELECT ts, secs FROM session_samples ORDER BY ts' || true)
    median=$(printf '%s\n' "$rows" | awk 'NF == 2 { print $2 }' | sort -g | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : 0 }')
    printf '%s\n' "$rows" | awk -v app="$app" -v wall=$((ended - start)) -v median="$median" '
        NF != 2 { next }
        n > 0 { gap = $1 - last; if (gap > 2) { gaps++; if (gap > worst) worst = gap } }
        { last = $1; n++; if ($2 > longest) longest = $2 }
        END {
            printf "%-60s %4d samples  %3d gaps over 2 s (longest %.1f s)  interval median %.2f s, max %.2f s  (run %d s)\n",
                   app, n, gaps, worst, median, longest, wall
        }'
done
