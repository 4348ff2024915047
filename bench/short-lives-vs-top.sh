#!/usr/bin/env bash
# Processes that come and go, counted by the apps' figures beside `top -b -d 2`, over the same seconds:
#   - four lanes, each a shell starting busy processes one after another that live 0.1, 0.3, 1 and 3 s
#     (truth: the lanes' own and their reaped children's processor time, as the shell's `times` tells it);
#     the apps' processor time summed against the machine's busy time from /proc/stat (every app together
#     should account for it), and the busy processes' app with their shells' app against the truth;
#   - a 1 GiB dd and a 200 MB cp run from a shell (truth: the bytes they write), against the writes
#     summed under their apps and their shell's (what a process wrote after its last reading reaches its
#     parent's storage counters mixed with the parent's own, so it is shown as the shell's).
# The apps' figures come from bench/app_totals (the sampler every 2 s, as `korv mcp` samples); top's are its
# %CPU summed per command over its frames after the first, times 2 s.
#
#   bench/short-lives-vs-top.sh [build folder]        (default: build)
#   SECONDS_PER_LANE=24 DIR=/var/tmp bench/short-lives-vs-top.sh
#   AS=tester bench/short-lives-vs-top.sh            (the sampler runs as that user; the load as root)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
totals=$build/bench/app_totals
[ -x "$totals" ] || { echo "no $totals: build the benchmarks first" >&2; exit 1; }
command -v top >/dev/null || { echo "top is missing (Debian package procps)" >&2; exit 1; }
lane_seconds=${SECONDS_PER_LANE:-24}

work=$(mktemp -d "${DIR:-/var/tmp}/korv-short.XXXXXX")
chmod 755 "$work"
finish() {
    jobs -p | xargs -r kill 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# Own names, so the load's apps stand apart from every other shell on the machine.
cp "$(command -v bash)" "$work/lane"
cp "$(command -v bash)" "$work/burner"
cp "$(command -v bash)" "$work/writer"
cp "$(command -v dd)" "$work/bigdd"
cp "$(command -v cp)" "$work/bigcp"

# The sampler and top over one span, with the load started in its middle.
measure() {
    local span=$1 name=$2
    shift 2
    local runner=()
    [ -n "${AS:-}" ] && runner=(runuser -u "$AS" --)
    "${runner[@]}" "$totals" --seconds "$span" --interval 2 >"$work/$name.apps" &
    local sampler=$!
    top -b -d 2 -n $((span / 2 + 1)) -w 512 >"$work/$name.top" &
    local topper=$!
    sleep 3
    "$@"
    wait "$sampler" "$topper"
}

lanes() {
    # shellcheck disable=SC2016
    "$work/lane" -c '
        burn() { "$0" -c "e=\$(( \${EPOCHREALTIME/./} + $1 )); while (( \${EPOCHREALTIME/./} < e )); do :; done"; }
        lane() { local end=$((SECONDS + '"$lane_seconds"')); while ((SECONDS < end)); do burn "$1"; done; }
        for life in 100000 300000 1000000 3000000; do lane $life & done
        wait
        times' "$work/burner" >"$work/lanes.times"
}

writes() {
    # The shell stays after them, as one a person types into does, and reaps both (a last command that is a
    # program would take its place).
    "$work/writer" -c '"$1/bigdd" if=/dev/zero of="$1/big" bs=1M count=1024 status=none; "$1/bigcp" "$1/source" "$1/copy"
        sleep 3; :' _ "$work"
}

# Seconds of processor time (user + system) that `times` printed for the shell and its children.
times_seconds() {
    tr 'ms' '  ' <"$1" | awk '{ t += $1 * 60 + $2 + $3 * 60 + $4 } END { printf "%.3f", t }'
}

# top's %CPU per command, summed over the frames after the first, times the 2 s between frames.
top_seconds() {
    awk -v want="$2" '
        /^top - / { frame++ }
        $1 ~ /^[0-9]+$/ && frame > 1 && $12 ~ want { t += $9 * 2 / 100 }
        END { printf "%.3f", t }' "$1"
}
top_all() {
    awk '/^top - / { frame++ } $1 ~ /^[0-9]+$/ && frame > 1 { t += $9 * 2 / 100 } END { printf "%.3f", t }' "$1"
}

app_cpu() { awk -v want="$2" '$1 == "app" && $4 ~ want { t += $2 } END { printf "%.3f", t }' "$1"; }
app_written() { awk -v want="$2" '$1 == "app" && $4 ~ want { t += $3 } END { printf "%.0f", t }' "$1"; }
all_cpu() { awk '$1 == "app" { t += $2 } END { printf "%.3f", t }' "$1"; }
machine() { awk -v f="$2" '$1 == "machine" { print $f }' "$1"; }

pct() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%+.1f %%", (a - b) * 100 / b; else print "-" }'; }

parts=${PARTS:-lanes writes}
if [[ " $parts " == *" lanes "* ]]; then
echo "lanes of busy processes living 0.1, 0.3, 1 and 3 s for ${lane_seconds} s each${AS:+ (sampler as $AS)}"
measure $((lane_seconds + 14)) lanes lanes
truth=$(times_seconds "$work/lanes.times")
ours=$(app_cpu "$work/lanes.apps" '^tool:(lane|burner)$')
theirs=$(top_seconds "$work/lanes.top" '^(lane|burner)$')
printf '  %-34s %10s s\n' "used (the shells' times)" "$truth"
printf '  %-34s %10s s  %s\n' "apps lane + burner" "$ours" "$(pct "$ours" "$truth")"
printf '  %-34s %10s s  %s\n' "top lane + burner" "$theirs" "$(pct "$theirs" "$truth")"
busy=$(machine "$work/lanes.apps" 2)
charged=$(machine "$work/lanes.apps" 3)
ours=$(all_cpu "$work/lanes.apps")
theirs=$(top_all "$work/lanes.top")
printf '  %-34s %10s s (user+nice+system %s s, over %s s)\n' "machine busy (/proc/stat)" "$busy" "$charged" \
    "$(machine "$work/lanes.apps" 4)"
printf '  %-34s %10s s  %s of user+nice+system\n' "every app" "$ours" "$(pct "$ours" "$charged")"
printf '  %-34s %10s s  %s of user+nice+system\n' "top, every process" "$theirs" "$(pct "$theirs" "$charged")"

fi
[[ " $parts " == *" writes "* ]] || exit 0
head -c 200000000 /dev/urandom >"$work/source"
sync
echo "a 1 GiB dd and a 200 MB cp from a shell"
measure 24 writes writes
truth=$((1073741824 + 200000000))
for pattern in '^tool:bigdd$' '^tool:bigcp$' '^tool:writer$'; do
    printf '  %-34s %14s B\n' "apps ${pattern//[\^\$]/}" "$(app_written "$work/writes.apps" "$pattern")"
done
ours=$(app_written "$work/writes.apps" '^tool:(bigdd|bigcp|writer)$')
printf '  %-34s %14s B\n' "written (dd and cp)" "$truth"
printf '  %-34s %14s B  %s\n' "apps dd + cp + their shell" "$ours" "$(pct "$ours" "$truth")"
