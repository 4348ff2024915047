#!/usr/bin/env bash
# Processor use of the idle application (offscreen, window hidden or shown, a home of its own), children
# included, as % of one core, beside what `top -b -d 2` itself uses over the same period. Several builds
# given at once run side by side, so a before/after comparison sees the same machine load.
#
#   bench/idle-app.sh [--shown] [build folder or program ...]     (default: build)
#   SECONDS=60 SETTLE=20 bench/idle-app.sh build /tmp/old/Korvista
#   STRACE=20 bench/idle-app.sh      (then counts the system calls of each app over 20 s with strace -f -c)
#   SETTLE=0 SECONDS=120 TOP_DELAY=5 bench/idle-app.sh    (the first two minutes, start-up included, against
#                                                          `top -b -d 5` started with the app)
#
#   FORK_RATE=2000 ROUNDS=3 SECONDS=60 bench/idle-app.sh old/build build
#                         (while 2,000 processes end a second, made by bench/exit_forker beside the apps, three
#                          periods in a row, then each one's median)
#
# The app's share is its cpuacct cgroup's count (as root; else utime + stime + cutime + cstime of
# /proc/<pid>/stat, in clock ticks) over the period, after SETTLE
# seconds (default 30) for the start and the first slow reads (with SETTLE=0, everything from the program's
# start); the period is SECONDS (default 180), ROUNDS periods one after another (default 1), each with a `top`
# of its own that refreshes every TOP_DELAY seconds (default 2). As root, the BPF programs each app holds (a
# source of exit records that runs in the kernel, outside the app's own time) are counted two ways:
#   - "BPF" (the figure added to the app's): their true kernel cost, estimated as (the machine's context
#     switches over the period, /proc/stat ctxt) x the cost per switch + (processes and threads made,
#     /proc/stat processes) x the cost per exit, both measured first by bench/bpf_cost on each build's
#     generated/bpf/BpfExitRecords.bpf.o (BPF_COST names the program, default this tree's build/bench/bpf_cost;
#     BPF_COST_ROUNDS its rounds, default 15; a build without the object: none);
#   - "stats": the kernel's own run-time count (bench/bpf_time, found beside the forker; BPF_TIME names
#     another), which times each run with two clock reads and so weighs a run that returns at once many times
#     over: shown beside, not added. FORK_RATE (default 0: none)
# starts bench/exit_forker (FORKER, default the first build folder's, else this tree's build) over each
# period at that rate; periods of at most 118 s then.
set -euo pipefail

span=$(printenv SECONDS || echo 180)
settle=${SETTLE:-30}
delay=${TOP_DELAY:-2}
trace=${STRACE:-0}
rounds=${ROUNDS:-1}
fork_rate=${FORK_RATE:-0}
root=$(cd "$(dirname "$0")/.." && pwd)

shown=0
targets=()
for arg in "$@"; do
    case $arg in
        --shown) shown=1 ;;
        -h | --help) sed -n '2,11p' "$0" | cut -c3-; exit 0 ;;
        *) targets+=("$arg") ;;
    esac
done
source "$root/bench/programs.sh"
bench_programs Korvista "${targets[@]}"
apps=("${programs[@]}")
command -v top >/dev/null || { echo "top is missing (Debian package procps)" >&2; exit 1; }
first=${targets[0]:-$root/build}
[ -d "$first" ] || first=$root/build
forker=${FORKER:-$first/bench/exit_forker}
bpf_time=${BPF_TIME:-$(dirname "$forker")/bpf_time}
bpf_cost=${BPF_COST:-$root/build/bench/bpf_cost}
if [ "$fork_rate" != 0 ]; then
    [ -x "$forker" ] || { echo "no $forker: build exit_forker (or name it with FORKER)" >&2; exit 1; }
    ((span <= 118)) || { echo "the forker runs at most 120 s: SECONDS at most 118" >&2; exit 1; }
fi
[ "$(id -u)" = 0 ] && [ -x "$bpf_time" ] || bpf_time=
[ "$(id -u)" = 0 ] && [ -x "$bpf_cost" ] || bpf_cost=
[ "$trace" = 0 ] || command -v strace >/dev/null || { echo "strace is missing (apt-get install strace)" >&2; exit 1; }

homes=()
pids=()
helpers=()
finish() {
    for p in "${pids[@]}" "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}" "${helpers[@]}"; do wait "$p" 2>/dev/null || true; done
    for h in "${homes[@]}"; do rm -rf "$h"; done
    for c in "${cgroups[@]}"; do rmdir "$c" 2>/dev/null || true; done
}
trap finish EXIT

# Each app's BPF programs' cost per switch and per exit (ns), measured before anything else runs and before
# the kernel's run-time count is on (it would weigh in).
switch_ns=()
exit_ns=()
objects=()
for app in "${apps[@]}"; do
    o=$(dirname "$(dirname "$app")")/generated/bpf/BpfExitRecords.bpf.o
    [ -f "$o" ] && [ -n "$bpf_cost" ] && objects+=("$o")
done
costs=$(mktemp)
homes+=("$costs")
if ((${#objects[@]} > 0)); then
    echo "measuring the BPF programs' cost per switch and per exit (bench/bpf_cost, load $(cut -d' ' -f1 /proc/loadavg))"
    "$bpf_cost" --rounds "${BPF_COST_ROUNDS:-15}" "${objects[@]}" >"$costs"
    sed -n '/^none attached/,/^cost /p' "$costs" | grep -v '^cost ' | sed 's/^/  /'
fi
for app in "${apps[@]}"; do
    o=$(dirname "$(dirname "$app")")/generated/bpf/BpfExitRecords.bpf.o
    read -r s e < <(awk -v o="$o" '$1 == "cost" && $2 == o { print ($3 < 0 ? 0 : $3), ($4 < 0 ? 0 : $4); f = 1 }
                                   END { if (!f) print 0, 0 }' "$costs")
    switch_ns+=("$s")
    exit_ns+=("$e")
done
# The machine's context switches and processes (threads included) made so far.
switches_made() { awk '$1 == "ctxt" { c = $2 } $1 == "processes" { p = $2 } END { print c, p }' /proc/stat; }

# The BPF programs' run time is counted only while someone holds the count on: bpf_time holds it for the run
# (before the apps start, so their programs count from their first run).
if [ -n "$bpf_time" ]; then
    holder=$(mktemp)
    homes+=("$holder")
    "$bpf_time" hold >"$holder" &
    helpers+=($!)
    for ((i = 0; i < 100; i++)); do [ -s "$holder" ] && break; sleep 0.05; done
fi

for app in "${apps[@]}"; do
    home=$(mktemp -d)
    homes+=("$home")
    mkdir -p "$home"/{data,config,cache,state,run,secrets}
    chmod 700 "$home/run"
    hidden=()
    [ "$shown" = 1 ] || hidden=(KORVISTA_HIDDEN=1)
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" \
        KORVISTA_HISTORY_DB="$home/history.sqlite" KORVISTA_SECRETS_DIR="$home/secrets" \
        QT_QPA_PLATFORM=offscreen "${hidden[@]}" "$app" >"$home/app.log" 2>&1 &
    pids+=($!)
done

# The processor seconds a process has used so far. Where a cpuacct cgroup can be made (root, cgroup v1), each
# app runs in one of its own and its figure is the cgroup's count in ns (every thread and child, ended ones
# too); else it is its clock ticks (user + system, waited-for children included), which over a minute are
# 0.017 % of a core each.
cgroups=()
cg_root=/sys/fs/cgroup/cpuacct
if [ -w "$cg_root" ] && [ -f "$cg_root/cpuacct.usage" ]; then
    for i in "${!pids[@]}"; do
        cg="$cg_root/korv-idle-$$-$i"
        mkdir "$cg" 2>/dev/null && echo "${pids[$i]}" >"$cg/cgroup.procs" 2>/dev/null || { cgroups=(); break; }
        cgroups+=("$cg")
    done
fi
[ "${#cgroups[@]}" = "${#pids[@]}" ] || cgroups=()
counted_by=$([ "${#cgroups[@]}" != 0 ] && echo "its cgroup's ns" || echo "clock ticks")
cpu_seconds() {
    if [ "${#cgroups[@]}" != 0 ]; then
        awk '{ printf "%.9f", $1 / 1e9 }' "${cgroups[$2]}/cpuacct.usage"
    else
        awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.9f", ($12 + $13 + $14 + $15) / hz }' "/proc/$1/stat"
    fi
}
now() { date +%s.%N; }

sleep "$settle"
for i in "${!pids[@]}"; do
    kill -0 "${pids[$i]}" 2>/dev/null || { echo "${apps[$i]} ended early:" >&2; cat "${homes[$i]}/app.log" >&2; exit 1; }
done
# The run time in seconds of the BPF programs a process holds (0 without bpf_time).
bpf_seconds() { if [ -n "$bpf_time" ]; then "$bpf_time" "$1" | awk '{ printf "%.6f", $2 / 1e9 }'; else echo 0; fi; }

# One line per round and program: its index (top's is the number of apps), % of a core.
results=$(mktemp)
homes+=("$results")
for ((round = 1; round <= rounds; round++)); do
    top_times=$(mktemp)
    homes+=("$top_times" "$top_times.out" "$top_times.forker")
    forking=
    if [ "$fork_rate" != 0 ]; then
        "$forker" "$fork_rate" $((span + 2)) >"$top_times.forker" &
        forking=$!
    fi
    ( TIMEFORMAT='%3U %3S'; time top -b -d "$delay" -n $((span / delay + 1)) >"$top_times.out" ) 2>"$top_times" &
    top_pid=$!
    read -r ctxt0 made0 < <(switches_made)
    start=$(now)
    before=()
    bpf_before=()
    for p in "${pids[@]}"; do
        if [ "$settle" = 0 ] && [ "$round" = 1 ]; then before+=(0); else before+=("$(cpu_seconds "$p" "${#before[@]}")"); fi
        bpf_before+=("$(bpf_seconds "$p")")
    done
    sleep "$span"
    after=()
    bpf_after=()
    for p in "${pids[@]}"; do
        after+=("$(cpu_seconds "$p" "${#after[@]}")")
        bpf_after+=("$(bpf_seconds "$p")")
    done
    elapsed=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    read -r ctxt1 made1 < <(switches_made)
    wait "$top_pid"
    reached=
    if [ -n "$forking" ]; then
        wait "$forking"
        reached=$(awk '{ printf ", %.0f processes ended a second beside", $1 / $2 }' "$top_times.forker")
    fi

    echo "machine: $(nproc) processors, $(ls /proc | grep -c '^[0-9]') processes, load $(cut -d' ' -f1-3 /proc/loadavg), window $([ "$shown" = 1 ] && echo shown || echo hidden), ${span}s after ${settle}s${reached}$([ "$rounds" = 1 ] || echo ", round $round of $rounds")"
    for i in "${!pids[@]}"; do
        awk -v a="${apps[$i]}" -v t="$(awk -v x="${after[$i]}" -v y="${before[$i]}" 'BEGIN { print x - y }')" -v s="$elapsed" -v b0="${bpf_before[$i]}" \
            -v b1="${bpf_after[$i]}" -v i="$i" -v r="$results" -v stats="$bpf_time" -v cost="$bpf_cost" \
            -v by="$counted_by" -v ctxt=$((ctxt1 - ctxt0)) -v made=$((made1 - made0)) -v sw="${switch_ns[$i]}" -v ex="${exit_ns[$i]}" 'BEGIN {
                own = t / s * 100; b = (b1 - b0) / s * 100
                est = (ctxt * sw + made * ex) / 1e9 / s * 100
                printf "%-60s %6.3f %% of a core (children included, by %s)", a, own, by
                if (cost != "") printf "; its BPF programs %.3f %% (%.0f switches/s x %.1f ns + %.0f exits/s x %.1f ns), both %.3f %%", est, ctxt / s, sw, made / s, ex, own + est
                if (stats != "") printf "; [stats count: BPF %.3f %%, both %.3f %%]", b, own + b
                printf "\n"
                print i, own + est, own, est, b >> r }'
    done
    awk -v s="$elapsed" -v d="$delay" -v i="${#pids[@]}" -v r="$results" '{
        printf "%-60s %6.3f %% of a core\n", "top -b -d " d, ($1 + $2) / s * 100; print i, ($1 + $2) / s * 100, ($1 + $2) / s * 100, 0, 0 >> r }' "$top_times"
done

if [ "$rounds" != 1 ]; then
    echo "medians over $rounds rounds, % of a core: app + its BPF programs' estimated cost (own, BPF, stats count)"
    for ((i = 0; i <= ${#pids[@]}; i++)); do
        name="top -b -d $delay"
        [ "$i" = "${#pids[@]}" ] || name=${apps[$i]}
        m=()
        for c in 2 3 4 5; do
            m+=("$(awk -v i="$i" -v c="$c" '$1 == i { print $c }' "$results" | sort -g |
                awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                                          printf "%.3f %.3f %.3f", m, v[1], v[NR] }')")
        done
        read -r a alo ahi o _ _ e _ _ st _ _ <<<"${m[*]}"
        printf "%-60s %6.3f (min %.3f, max %.3f)  own %.3f, BPF %.3f, stats %.3f\n" "$name" "$a" "$alo" "$ahi" "$o" "$e" "$st"
    done
fi

[ "$trace" = 0 ] && exit 0
for i in "${!pids[@]}"; do
    out=$(mktemp)
    homes+=("$out")
    timeout -s INT "$trace" strace -f -c -o "$out" -p "${pids[$i]}" >/dev/null 2>&1 || true
    echo "strace -f -c over ${trace}s: ${apps[$i]}"
    # Columns: % time, seconds, usecs/call, calls, [errors,] name.
    awk '$NF ~ /^(execve|clone|clone3|fork|vfork|total)$/ { n[$NF] = $4 }
         END { printf "  execve %d  clone %d  clone3 %d  fork %d  vfork %d  (all system calls %d)\n",
                      n["execve"], n["clone"], n["clone3"], n["fork"], n["vfork"], n["total"] }' "$out"
done
