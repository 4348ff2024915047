#!/usr/bin/env bash
# Ended processes' processor time as each surface shows it, against the kernel's own count over the same
# seconds. The truth (bench/tree_time.py sample): for each lane's root shell, the sum over it and every live
# descendant of utime + stime + cutime + cstime from /proc/PID/stat, read every 0.2 s with its boot-clock
# time; it only grows, and its growth over a window is what the lane used in that window. And per program
# its own count: each busy program (a copy of bench/ended_lanes) appends its rusage (RUSAGE_SELF, every
# thread) at its end to rusage.log. Its end follows (its memory and files torn down), which only its reaper's
# wait counts: as root each busy process first moves into a cpuacct group of its own, read after the lanes
# ended, and its whole time is what it used before the move and its group's usage, laid over its life by the
# count's own readings of it (a process on a crowded machine does not run evenly). Without groups (the
# folder cannot be made) a process's time is spread evenly over its busy seconds; where its reaper is the
# lane's root shell, a subreaper or a fork loop, the reaper's step of RUSAGE_CHILDREN at the reap stands
# instead (the whole time), else it lacks its end. A root shell's own time is its RUSAGE_SELF (bash's `times`
# before and after each child, in times.<lane>).
#
# Lanes (PARTS=lanes), each a root looping for the span, its busy processes living 0.1, 0.3, 1 and 3 s
# (LIVES, in ms), each followed by a rest of REST x its life (a bash read that times out: no process):
#   flat       the root runs the busy process itself              flatL -> fburnL
#   wrapper    a copy of timeout, then sh -c busy                 wrapL -> waiterL 10 -> wshL -c -> wburnL
#   two deep   a wrapper shell doing a few ms of arithmetic       deepL -> dwrapL -> dccL
#   idle       waits 1.9 s (a reading meets it idle), then busy   idleL -> iburnL
#   subreaped  a subreaper R; its child P runs 30 ms jobs for the life while P's other child, a shell, waits
#              on a busy child; P kills the shell (R inherits the busy child) and the busy one 20 ms later
#                                                                 sreapL -> sjobL -> sshortL, smidL -> sbusyL
#   threads    a busy process of 4 threads                        thrL -> t4burnL
#   pidwrap    children with lower pids than their long-lived parent: the parent starts near the top of the
#              pid counter, which is sent back to 300 before a child whenever it came near the parent's pid
#              (root: writes /proc/sys/kernel/ns_last_pid, put back as it was at the end)
#                                                                 pwrapL -> pburnL
#   driver     (not by default) as a compiler driver: the busy    drvrL -> drvL -> ccxL, then asxL
#              "compiler", then an "assembler" for half its life, reaped by a driver that is reaped
# and lanes of processes living a few ms, one per SHORT_LIVES (1 3 5, in ms), each iteration followed by a
# rest of REST x its busy time:
#   configure  as a configure script: a test program busy L ms, a sed over a small file in a command
#              substitution, a subshell (a fork of the root alone), a dash busy about L ms
#                                                                 cfgL -> cfccL, cfsedL, cfgL, cfshL
#   forks      a loop that forks (no exec) a child busy L ms and reaps it; the loop's count of its children
#              (their RUSAGE_CHILDREN steps) and itself every 50 ms           fkL -> fkL
# every program under a name of its own, so the lanes' apps are the apps tool:<name> of a lane's names.
# Start it from a shell, also when it runs in the background (`setsid bash -c '...; true'`): as root, a tree
# whose line reaches init with no shell on it is the system's, and its lanes would all be the app "system".
# Three ways (WAY; run as root):
#   root     the samplers as root, with the kernel's exit records
#   helper   the samplers as the user AS (default korvbench; useradd korvbench) through the build's
#            KorvistaHelper (or HELPER) served on a socket of its own (KORVISTA_HELPER_SOCKET)
#   user     the samplers as AS without a helper (a socket nobody serves), the lanes as AS too
# LANES_AS runs the lanes as another user; the pid-wrapped lanes then ask a root loop to set the counter.
# Without WAY, AS alone runs the samplers as that user with whatever helper its default socket has.
# Surfaces (SURFACES), all over the same span of SPAN seconds:
#   apps     bench/app_totals --interval 2 (the application's sampler and grouping)
#   history  the application (offscreen, hidden, a home and history file of its own) for the span; then the
#            apps table's rows, each a window's mean percent, against the truth over its window (two whole
#            5-minute windows need SPAN >= 610)
#   korv     `korv` and `korv --json` one after another, each against the 2 s before its exit; the text
#            shows the busiest 15 apps, so beside it stands at most what the rows cut off held (each lane
#            program not shown, at the smallest row shown)
#   mcp      `korv mcp` top_apps: a fresh server per answer, and one server asked every 2 s
#   top      `top -b -d 2`, %CPU summed per command
# Printed for each surface: per shape x life, per shape and for all lanes, the truth's seconds, the lanes'
# apps' seconds and their ratio, the busy programs' own seconds, their apps' and that ratio; and the unplaced
# seconds (time of ended processes no app was given). For app_totals also the ticks: how many were exact
# (every ended process from its exit record) or estimated, and how many had the apps above the machine.
# Then per answer (each app_totals tick, korv run, server answer; the first ones apart): for every program
# with its own count and every lane's tree, the app against a bracket of the count (a reading that took long
# read each process somewhere within it: bench/tree_time.py's Answers), per shape the farthest and the share
# within 3 %, and the bracket's width; and each answer's apps' sum against the machine's busy time
# (/proc/stat) over a span holding both its readings.
#
# A real build (PARTS=build): a fresh clone of this repository built with an empty compiler cache in a tmux
# session (`nice scripts/build -j JOBS BUILD_TARGETS`, JOBS 4, every target when BUILD_TARGETS is empty,
# stopped after BUILD_SECONDS, 900) while
# app_totals --ticks runs: the unplaced share of the machine's busy time, the apps' sum per tick against the
# machine (median, 99th percentile, worst), and tool:cc1plus beside top's cc1plus and the kernel's count of
# the build's tree (other builds on the machine add to the first two only). Beside the machine's
# user+nice+system (/proc/stat, counted by the timer tick) stands the kernel's count of every process (the
# trees of pid 1 and 2, as above), which the apps' sum adds up to.
#
# The cost per tick (PARTS=cost, OLD=path of another sampler_ticks): bench/interleave.py times this build's
# sampler_ticks with exit records against OLD (TICKS + 1 ticks, and one tick, ROUNDS rounds) at about
# PROCESSES processes, 300 (sleepers make up what the machine lacks), while FORK_RATE processes a second
# (2000) start and end at once (ended_lanes forker); a steady tick is the difference of the medians over
# TICKS.
#
#   bench/ended-time-vs-kernel.sh [build folder]                  (default: build)
#   SPAN=660 PARTS="lanes build" bench/ended-time-vs-kernel.sh
#   PARTS=build BUILD_TARGETS=korv BUILD_SECONDS=300 bench/ended-time-vs-kernel.sh
#   SPAN=60 SURFACES="apps korv mcp top" AS=tester bench/ended-time-vs-kernel.sh   (samplers as that user)
#   for w in root helper user; do TAG=fin SPAN=180 REST=3 SURFACES="apps korv mcp" WAY=$w \
#       bench/ended-time-vs-kernel.sh build >$w.txt; done        (the three ways, about 4 minutes each)
#   bench/ended-summary.py root=root.txt helper=helper.txt user=user.txt      (their figures side by side)
#   PARTS=cost OLD=/work/old/build/bench/sampler_ticks bench/ended-time-vs-kernel.sh
#   KEEP=1 ...                                                    (keeps the work folder, named at the end)
#   TAG=h ...                                                     (hflat100 ...: beside another run)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
here=$root/bench
lanes_bin=$build/bench/ended_lanes
totals=$build/bench/app_totals
korv=$build/Sources/korv
app=$build/Sources/Korvista
span=${SPAN:-660}
parts=${PARTS:-lanes}
surfaces=${SURFACES:-apps history korv mcp top}
lives=${LIVES:-100 300 1000 3000}
shapes=${SHAPES:-flat wrapper deep idle subreaped threads pidwrap configure forks}
short_lives=${SHORT_LIVES:-1 3 5}
rest=${REST:-1}
# A prefix of the lanes' program names, so two runs at once keep their apps apart (at most 5 letters: a
# name is cut at 15).
tag=${TAG:-}
[[ "$tag" =~ ^[a-z]{0,5}$ ]] || { echo "TAG: at most 5 small letters" >&2; exit 1; }
as=${AS:-}
way=${WAY:-}
case $way in
    "") ;;
    root) as= ;;
    helper | user) as=${as:-korvbench} ;;
    *) echo "WAY: root, helper or user" >&2; exit 1 ;;
esac
lanes_as=${LANES_AS:-$([ "$way" = user ] && echo "$as" || true)}
helper_bin=${HELPER:-$build/Sources/KorvistaHelper}
# The system's interpreter starts in a tenth of the time a version manager's shim takes: a stamp must be
# reading when the first line comes.
python=${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}

need() { [ -x "$1" ] || { echo "no $1: build $(basename "$1") first" >&2; exit 1; }; }
[[ " $parts " != *" lanes "* && " $parts " != *" cost "* ]] || need "$lanes_bin"
if [[ " $parts " == *" lanes "* ]]; then
    [[ " $surfaces " != *" apps "* ]] || need "$totals"
    [[ " $surfaces " != *" korv "* && " $surfaces " != *" mcp "* ]] || need "$korv"
    [[ " $surfaces " != *" history "* ]] || need "$app"
fi
[[ " $parts " != *" build "* ]] || need "$totals"
[[ " $parts " != *" cost "* ]] || need "$build/bench/sampler_ticks"
[ "$way" != helper ] || need "$helper_bin"
command -v top >/dev/null || { echo "top is missing (Debian package procps)" >&2; exit 1; }
for user in $as $lanes_as; do
    id "$user" >/dev/null 2>&1 || { echo "no user $user (useradd $user)" >&2; exit 1; }
done
[ -z "$way$lanes_as" ] || [ "$(id -u)" = 0 ] || { echo "WAY and LANES_AS: run as root" >&2; exit 1; }

work=$(mktemp -d "${DIR:-/var/tmp}/korv-ended.XXXXXX")
chmod 755 "$work"
# Lanes of another user write their counts, pid files and fifos here.
[ -z "$lanes_as" ] || chown "$lanes_as:" "$work"
# The pid counter, to be put back at the end where a pid-wrapped lane moved it.
last_pid_file=/proc/sys/kernel/ns_last_pid
last_pid_before=
tmux_socket=
end_groups=
pids=()
finish() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -z "$tmux_socket" ] || tmux -L "$tmux_socket" kill-server 2>/dev/null || true
    wait 2>/dev/null || true
    [ -z "$end_groups" ] || rmdir "$end_groups"/*/ "$end_groups" 2>/dev/null || true
    # The pid counter as it was (it wraps by itself every few minutes here anyway).
    [ -z "$last_pid_before" ] || echo "$last_pid_before" >"$last_pid_file"
    if [ -n "${KEEP:-}" ]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap finish EXIT

# The counts and the clocks of the answers (the truth, the stamps, the drivers that time korv and its server)
# before everything else on a crowded machine: a count read late or an answer timed late is the bench's
# error, not the programs'. The programs under test run at the usual priority (the drivers start them with
# the same step back, TREE_NICE).
measure=()
if [ "$(id -u)" = 0 ]; then measure=(nice -n -10); export TREE_NICE=10; fi
stamp() { "${measure[@]}" "$python" "$here/tree_time.py" stamp "$1"; }
# setpriv keeps the environment (the helper's socket, korv's home) and execs: $! is the program's pid.
as_user() { if [ -n "$as" ]; then setpriv --reuid="$as" --regid="$(id -g "$as")" --init-groups "$@"; else "$@"; fi; }
lane_run=()
[ -z "$lanes_as" ] || lane_run=(setpriv --reuid="$lanes_as" --regid="$(id -g "$lanes_as")" --init-groups)
load() { cut -d' ' -f1-3 /proc/loadavg; }

# A home of its own for korv, its server and the application: they read and write nothing of the user's.
home_for() {
    local home=$1 owner=${2:-}
    mkdir -p "$home"/{config,data,cache,state,runtime,secrets}
    chmod 700 "$home/runtime"
    [ -z "$owner" ] || chown -R "$owner" "$home"
}

# The lanes' programs under names of their own, and the lanes themselves. The busy programs are copies of
# ended_lanes, which spins on the clock for its life and writes its own rusage at its end to rusage.log.
programs() {
    local life name
    for life in $lives; do
        for name in flat wrap deep dwrap idle thr sjob pwrap; do cp "$(command -v bash)" "$work/${tag}$name$life"; done
        cp "$(command -v timeout)" "$work/${tag}waiter$life"
        cp "$(command -v dash)" "$work/${tag}wsh$life"
        cp "$(command -v dash)" "$work/${tag}smid$life"
        for name in fburn wburn dcc iburn t4burn sreap sbusy sshort pburn; do cp "$lanes_bin" "$work/${tag}$name$life"; done
        if [[ " $shapes " == *" driver "* ]]; then
            cp "$(command -v bash)" "$work/${tag}drvr$life"
            cp "$(command -v bash)" "$work/${tag}drv$life"
            cp "$lanes_bin" "$work/${tag}ccx$life"
            cp "$lanes_bin" "$work/${tag}asx$life"
        fi
    done
    for life in $short_lives; do
        cp "$(command -v bash)" "$work/${tag}cfg$life"
        cp "$lanes_bin" "$work/${tag}cfcc$life"
        cp "$(command -v sed)" "$work/${tag}cfsed$life"
        cp "$(command -v dash)" "$work/${tag}cfsh$life"
        cp "$lanes_bin" "$work/${tag}fk$life"
    done
    # What the configure lanes' sed reads: a few lines, as a generated header.
    for ((i = 0; i < 40; i++)); do echo "#define HAVE_FEATURE_$i 1"; done >"$work/conf.h"
    # Rests read from a pipe nobody writes to, so they start no process.
    mkfifo -m 666 "$work/idle"
}

# One lane: its root in the background, its pid appended to lanes.txt with its shape, life and names.
# $1 shape, $2 life (ms), $3 seconds.
lane() {
    local shape=$1 life=$2 seconds=$3 pause log=$work/rusage.log
    pause=$(awk -v l="$2" -v r="$rest" 'BEGIN { printf "%.3f", l * r / 1000 }')
    # note NAME: the root's own time and its children's (bash's `times`, RUSAGE_SELF and RUSAGE_CHILDREN)
    # after the child NAME was reaped ("-" before a child, "+" after a tree of several programs).
    local loop='exec 9<>"$1" 8>>"$WHOLE"; note() { printf "%s %s " "$1" "$EPOCHREALTIME" >&8; times >&8; }
        note -; end=$((SECONDS + $2)); while ((SECONDS < end)); do '
    local p=$work/$tag label
    export WHOLE
    # shellcheck disable=SC2016
    case $shape in
        flat)
            WHOLE=$work/times.${tag}flat$life
            "${lane_run[@]}" "${p}flat$life" -c "$loop"'note -; "$3" burn --ms "$4" --log "$5"; note "${3##*/}"; read -t "$6" -u 9 || :; done' \
                "${tag}flat$life" "$work/idle" "$seconds" "${p}fburn$life" "$life" "$log" "$pause" &
            echo "${tag}flat$life flat $life $! ${tag}flat$life ${tag}fburn$life" >>"$work/lanes.txt"
            ;;
        wrapper)
            WHOLE=$work/times.${tag}wrap$life
            "${lane_run[@]}" "${p}wrap$life" -c "$loop"'note -; "$3" 10 "$4" -c "\"\$0\" burn --ms \"\$1\" --log \"\$2\"" "$5" "$6" "$7"; note +; read -t "$8" -u 9 || :; done' \
                "${tag}wrap$life" "$work/idle" "$seconds" "${p}waiter$life" "${p}wsh$life" "${p}wburn$life" \
                "$life" "$log" "$pause" &
            echo "${tag}wrap$life wrapper $life $! ${tag}wrap$life ${tag}waiter$life ${tag}wsh$life ${tag}wburn$life" >>"$work/lanes.txt"
            ;;
        deep)
            # The wrapper's arithmetic before and after the compiler keeps it a process of its own.
            local wrapper='i=0; while ((i < 2000)); do ((i++)); done; "$0" burn --ms "$1" --log "$2"; i=0; while ((i < 1000)); do ((i++)); done'
            WHOLE=$work/times.${tag}deep$life
            "${lane_run[@]}" "${p}deep$life" -c "$loop"'note -; "$3" -c "$4" "$5" "$6" "$7"; note +; read -t "$8" -u 9 || :; done' \
                "${tag}deep$life" "$work/idle" "$seconds" "${p}dwrap$life" "$wrapper" "${p}dcc$life" "$life" "$log" \
                "$pause" &
            echo "${tag}deep$life deep $life $! ${tag}deep$life ${tag}dwrap$life ${tag}dcc$life" >>"$work/lanes.txt"
            ;;
        idle)
            # Met by a reading while it sleeps, then busy, then gone before the next.
            WHOLE=$work/times.${tag}idle$life
            "${lane_run[@]}" "${p}idle$life" -c "$loop"'note -; "$3" burn --sleep 1.9 --ms "$4" --log "$5"; note "${3##*/}"; read -t "$6" -u 9 || :; done' \
                "${tag}idle$life" "$work/idle" "$seconds" "${p}iburn$life" "$life" "$log" "$pause" &
            echo "${tag}idle$life idle $life $! ${tag}idle$life ${tag}iburn$life" >>"$work/lanes.txt"
            ;;
        threads)
            WHOLE=$work/times.${tag}thr$life
            "${lane_run[@]}" "${p}thr$life" -c "$loop"'note -; "$3" burn --threads 4 --ms "$4" --log "$5"; note "${3##*/}"; read -t "$6" -u 9 || :; done' \
                "${tag}thr$life" "$work/idle" "$seconds" "${p}t4burn$life" "$life" "$log" "$pause" &
            echo "${tag}thr$life threads $life $! ${tag}thr$life ${tag}t4burn$life" >>"$work/lanes.txt"
            ;;
        subreaped)
            # R (a subreaper) starts P, which keeps running short jobs for the life while its other child, a
            # shell, waits on a busy child; then P kills the shell, whose busy child R inherits, and kills the
            # busy child 20 ms later: R reaps it.
            local job='exec 9<>"$1"; end=$((SECONDS + $2)); while ((SECONDS < end)); do
                : >"$8"; "$3" -c "\"\$0\" burn --forever --log \"\$1\" & echo \$! >\"\$2\"; wait" "$4" "$7" "$8" &
                q=$!; e=$(( ${EPOCHREALTIME/./} + $6 * 1000 ))
                while (( ${EPOCHREALTIME/./} < e )); do "$5" burn --ms 30 --log "$7"; done
                b=; until [ -n "$b" ]; do read -r b <"$8" 2>/dev/null || read -t 0.01 -u 9 || :; done
                kill "$q"; wait "$q" 2>/dev/null; read -t 0.02 -u 9 || :; kill "$b"
                read -t "$9" -u 9 || :; done'
            "${lane_run[@]}" "${p}sreap$life" subreaper --log "$work/whole.${tag}sreap$life" "${p}sjob$life" -c "$job" "${tag}sjob$life" "$work/idle" "$seconds" \
                "${p}smid$life" "${p}sbusy$life" "${p}sshort$life" "$life" "$log" "$work/sbusy$life.pid" "$pause" \
                2>>"$work/lanes.err" &
            echo "${tag}sreap$life subreaped $life $! ${tag}sreap$life ${tag}sjob$life ${tag}smid$life ${tag}sbusy$life ${tag}sshort$life" >>"$work/lanes.txt"
            ;;
        pidwrap)
            # Started with a pid near the top; before each child the counter is sent back to the bottom when it
            # came near the parent, so every child has a lower pid than its parent.
            # The first child after a second: every pid-wrapped parent is started by then.
            # The counter is set by a loop of root's (pid_asker): the lane asks with its pid and waits for the
            # answer on a fifo of its own.
            WHOLE=$work/times.${tag}pwrap$life
            mkfifo -m 666 "$work/pidack.$life"
            "${lane_run[@]}" "${p}pwrap$life" -c "${loop/;/; read -t 1 -u 9 || :;}"'echo "$$ $6" >"$8"; read -r _ <"$6"
                note -; "$3" burn --ms "$4" --log "$5"; note "${3##*/}"; read -t "$7" -u 9 || :; done' \
                "${tag}pwrap$life" "$work/idle" "$seconds" "${p}pburn$life" "$life" "$log" "$work/pidack.$life" \
                "$pause" "$work/pidask" &
            echo "${tag}pwrap$life pidwrap $life $! ${tag}pwrap$life ${tag}pburn$life" >>"$work/lanes.txt"
            ;;
        driver)
            # The driver holds the compiler's time in its children's time while the assembler runs.
            WHOLE=$work/times.${tag}drvr$life
            "${lane_run[@]}" "${p}drvr$life" -c "$loop"'note -; "$3" -c "\"\$0\" burn --ms \"\$2\" --log \"\$4\"; \"\$1\" burn --ms \$((\$2 / 2)) --log \"\$4\"" "$4" "$5" "$6" "$7"; note +; read -t "$8" -u 9 || :; done' \
                "${tag}drvr$life" "$work/idle" "$seconds" "${p}drv$life" "${p}ccx$life" "${p}asx$life" "$life" \
                "$log" "$pause" &
            echo "${tag}drvr$life driver $life $! ${tag}drvr$life ${tag}drv$life ${tag}ccx$life ${tag}asx$life" >>"$work/lanes.txt"
            ;;
        configure)
            # A configure script's steps, each reaped by the root and noted: a test program, a sed in a
            # command substitution (the subshell execs it), a subshell alone, a shell busy about L ms.
            WHOLE=$work/times.${tag}cfg$life
            pause=$(awk -v l="$life" -v r="$rest" 'BEGIN { printf "%.3f", 4 * l * r / 1000 }')
            "${lane_run[@]}" "${p}cfg$life" -c "$loop"'note -; "$3" burn --ms "$4"; note "${3##*/}"
                note -; v=$("$5" -e "s/FEATURE_1/FEATURE_$SECONDS/" "$6"); note "${5##*/}"
                note -; v=$(echo "$SECONDS"); note "$0"
                note -; "$7" -c "i=0; while [ \$i -lt $(($4 * 300)) ]; do i=\$((i + 1)); done"; note "${7##*/}"
                read -t "$8" -u 9 || :; done' \
                "${tag}cfg$life" "$work/idle" "$seconds" "${p}cfcc$life" "$life" "${p}cfsed$life" "$work/conf.h" \
                "${p}cfsh$life" "$pause" &
            echo "${tag}cfg$life configure $life $! ${tag}cfg$life ${tag}cfcc$life ${tag}cfsed$life ${tag}cfsh$life" >>"$work/lanes.txt"
            ;;
        forks)
            "${lane_run[@]}" "${p}fk$life" forkloop --ms "$life" --seconds "$seconds" --rest "$rest" \
                --log "$work/whole.${tag}fk$life" &
            echo "${tag}fk$life forks $life $! ${tag}fk$life" >>"$work/lanes.txt"
            ;;
        *) echo "no shape $shape" >&2; exit 1 ;;
    esac
    pids+=($!)
}

# A busy program counts its own time at its end, and its end (memory and files torn down) follows: where its
# reaper is a program that counts nothing (timeout, a wrapper shell), the end would be missing from its count.
# Each busy process moves into a cpuacct group of its own here (root makes the folder, given to the lanes'
# user), read after the lanes ended: its time to its last switch, what its reaper's wait counts.
end_groups_start() {
    local base=/sys/fs/cgroup/cpuacct
    [ "$(id -u)" = 0 ] && [ -e "$base/cpuacct.usage" ] || return 0
    end_groups=$base/korv-ended-${work##*.}
    mkdir "$end_groups" 2>/dev/null || { end_groups=; return 0; }
    [ -z "$lanes_as" ] || chown "$lanes_as:" "$end_groups"
    export KORV_END_GROUPS=$end_groups
}

# Each group's usage (ns) into ends.log (the groups go at the end: a group's removal takes milliseconds).
end_groups_read() {
    local g usage
    [ -n "$end_groups" ] || return 0
    for g in "$end_groups"/*/; do
        g=${g%/}
        read -r usage <"$g/cpuacct.usage" || continue
        echo "${g##*/} $usage"
    done >"$work/ends.log"
}

# Starts every lane for $1 seconds and the kernel's count of each into $2.
start_lanes() {
    local seconds=$1 out=$2 shape life specs=() pid_max
    : >"$work/lanes.txt"
    : >"$work/rusage.log"
    chmod 666 "$work/rusage.log"
    end_groups_start
    # The pid-wrapped lanes first, with pids near the top of the counter.
    if [[ " $shapes " == *" pidwrap "* ]]; then
        [ -w "$last_pid_file" ] || { echo "pidwrap needs root (writes $last_pid_file)" >&2; exit 1; }
        last_pid_before=$(<"$last_pid_file")
        pid_max=$(</proc/sys/kernel/pid_max)
        # Root's loop that sends the counter back to the bottom when it came near the asking lane's pid.
        mkfifo -m 666 "$work/pidask"
        # shellcheck disable=SC2016
        bash -c 'exec 3<>"$1"; while read -r pid ack <&3; do
            read -r n <"$2"; if ((n >= pid - 20)); then echo 300 >"$2"; fi; echo >"$ack"; done' \
            pid_asker "$work/pidask" "$last_pid_file" &
        pids+=($!)
        echo $((pid_max - 400)) >"$last_pid_file"
        for life in $lives; do lane pidwrap "$life" "$seconds"; done
    fi
    for shape in $shapes; do
        [ "$shape" != pidwrap ] || continue
        case $shape in
            configure | forks) for life in $short_lives; do lane "$shape" "$life" "$seconds"; done ;;
            *) for life in $lives; do lane "$shape" "$life" "$seconds"; done ;;
        esac
    done
    while read -r label _ _ pid _; do specs+=("$label=$pid"); done <"$work/lanes.txt"
    "${measure[@]}" "$python" "$here/tree_time.py" sample "$out" "${specs[@]}" machine=stat \
        procs="$work/procs.log" &
    truth_pid=$!
    pids+=("$truth_pid")
    # lanes.txt as the report reads it: label, shape, life, names
    awk '{ $4 = ""; print }' "$work/lanes.txt" >"$work/lanes.tmp" && mv "$work/lanes.tmp" "$work/lanes.txt"
}

run_app() {
    local home=$work/app-home
    home_for "$home"
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
        KORVISTA_HISTORY_DB="$home/history.sqlite" KORVISTA_SECRETS_DIR="$home/secrets" \
        QT_QPA_PLATFORM=offscreen KORVISTA_HIDDEN=1 "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
}

# The apps rows and minute rows of the application's history file, tab-separated, for the report.
history_rows() {
    "$python" - "$work/app-home/history.sqlite" >"$work/history.rows" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
for ts, app, cpu in db.execute("SELECT ts, app_id, cpu FROM apps ORDER BY ts"):
    print(f"app\t{ts}\t{app}\t{cpu}")
for ts, secs in db.execute("SELECT ts, secs FROM system ORDER BY ts"):
    print(f"minute\t{ts}\t{secs}")
PY
}

lanes_part() {
    local korv_home=$work/korv-home
    home_for "$korv_home" "$as"
    programs
    [[ " $surfaces " != *" history "* ]] || [ "$span" -ge 610 ] ||
        echo "(SPAN $span s is under two whole 5-minute windows of the history)"
    echo "lanes: $shapes x lives $lives ms, rest $rest x life, $span s${as:+; samplers as $as}; load $(load)"
    case $way in
        helper)
            # The build's helper on a socket of its own, answering AS.
            id -u "$as" >"$work/helper.allow"
            "$helper_bin" --socket "$work/helper.sock" --allow "$work/helper.allow" >"$work/helper.log" 2>&1 &
            pids+=($!)
            for ((i = 0; i < 100; i++)); do [ -S "$work/helper.sock" ] && break; sleep 0.1; done
            [ -S "$work/helper.sock" ] || { echo "the helper did not start:" >&2; cat "$work/helper.log" >&2; exit 1; }
            export KORVISTA_HELPER_SOCKET=$work/helper.sock
            ;;
        user) export KORVISTA_HELPER_SOCKET=$work/no-helper.sock ;;
    esac
    echo "way: ${way:-as given}; samplers as ${as:-root}${KORVISTA_HELPER_SOCKET:+, helper socket $KORVISTA_HELPER_SOCKET}; lanes as ${lanes_as:-root}"
    start_lanes $((span + 12)) "$work/truth.log"
    sleep 4
    local waits=()
    if [[ " $surfaces " == *" history "* ]]; then run_app; fi
    if [[ " $surfaces " == *" apps "* ]]; then
        as_user "$totals" --seconds "$span" --interval 2 --ticks --each "tool:$tag" > >(stamp "$work/apps.log") &
        waits+=($!)
    fi
    if [[ " $surfaces " == *" top "* ]]; then
        top -b -d 2 -n $((span / 2 + 1)) -w 512 > >(stamp "$work/top.log") &
        waits+=($!)
    fi
    export RUN_AS=$as KORV_HOME=$korv_home
    if [[ " $surfaces " == *" korv "* ]]; then
        "${measure[@]}" "$python" "$here/tree_time.py" korv "$work/korv.jsonl" "$span" "$korv" &
        waits+=($!)
    fi
    if [[ " $surfaces " == *" mcp "* ]]; then
        "${measure[@]}" "$python" "$here/tree_time.py" mcp-fresh "$work/mcp-fresh.jsonl" "$span" "$korv" &
        waits+=($!)
        "${measure[@]}" "$python" "$here/tree_time.py" mcp-long "$work/mcp-long.jsonl" "$span" "$korv" &
        waits+=($!)
    fi
    pids+=("${waits[@]}")
    if [[ " $surfaces " == *" history "* ]]; then
        sleep "$span"
        kill -TERM "$app_pid"
        wait "$app_pid" || true
    fi
    [ ${#waits[@]} -eq 0 ] || wait "${waits[@]}"
    sleep 1  # the stamps' last lines
    echo "load at the end $(load)"
    # The lanes end by themselves; the count follows them to their end.
    wait "$truth_pid" || true
    end_groups_read
    if [[ " $surfaces " == *" history "* ]]; then history_rows; fi
    "$python" "$here/tree_time.py" report "$work"
}

build_part() {
    local clone=$work/clone cache=$work/ccache targets=(${BUILD_TARGETS:-}) jobs=${JOBS:-4} limit=${BUILD_SECONDS:-900}
    git clone -q "$root" "$clone"
    mkdir -p "$cache"
    echo "build: a fresh clone, an empty compiler cache, nice scripts/build -j $jobs ${targets[*]:-(every target)} in" \
        "tmux, at most $limit s${as:+; samplers as $as}; load $(load)"
    # The build in a terminal as a person starts it: a tmux server of its own, whose pane's shell is the root
    # of the build's tree. After BUILD_SECONDS the sampler and the count stop, and then the build: stopped
    # earlier, its processes would end without their reapers and leave the count.
    {
        printf 'cd %q && export CCACHE_DIR=%q\n' "$clone" "$cache"
        printf 'nice scripts/build -j %q' "$jobs"
        for t in "${targets[@]}"; do printf ' --target %q' "$t"; done
        printf ' >%q 2>&1\necho $? >%q\n' "$work/build.log" "$work/build.status"
    } >"$work/build.sh"
    tmux_socket=korv-ended-$$
    local builder
    builder=$(tmux -L "$tmux_socket" new-session -d -P -F '#{pane_pid}' -x 160 -y 40 "bash $work/build.sh")
    "$python" "$here/tree_time.py" sample "$work/build-truth.log" "build=$builder" every=1 kernel=2 &
    local counter=$!
    pids+=("$counter")
    # The sampler's first reading after the count's first pass: a tick the count does not cover is left out.
    until grep -q '^[0-9]' "$work/build-truth.log" 2>/dev/null; do sleep 0.05; done
    as_user "$totals" --seconds "$limit" --interval 2 --ticks --while "$builder" > >(stamp "$work/build-apps.log") &
    local sampler=$!
    top -b -d 2 -w 512 > >(stamp "$work/build-top.log") &
    local topper=$!
    pids+=("$sampler" "$topper")
    wait "$sampler" || true
    kill "$topper" 2>/dev/null || true
    kill -TERM "$counter" 2>/dev/null || true
    wait "$counter" || true
    tmux -L "$tmux_socket" kill-server 2>/dev/null || true
    sleep 1
    local status
    status=$(cat "$work/build.status" 2>/dev/null || echo "?")
    case $status in
        0) echo "the build ended" ;;
        "?") echo "the build was stopped after $limit s" ;;
        *) echo "the build failed ($status):" >&2; tail -20 "$work/build.log" >&2 ;;
    esac
    echo "load at the end $(load)"
    "$python" "$here/tree_time.py" build "$work"
}

cost_part() {
    local old=${OLD:-} want=${PROCESSES:-300} rate=${FORK_RATE:-2000} sleepers=() i
    [ -x "$old" ] || { echo "OLD must name the other sampler_ticks" >&2; exit 1; }
    local missing=$((want - $(ls /proc | grep -c '^[0-9]')))
    for ((i = 0; i < missing; i++)); do
        sleep 100000 &
        sleepers+=($!)
    done
    pids+=("${sleepers[@]}")
    # Processes that end at once, RATE a second (none at 0), from workers enough to keep up where a fork
    # takes milliseconds; at most an hour.
    local forker=
    if [ "$rate" -gt 0 ]; then
        "$lanes_bin" forker --rate "$rate" --seconds 3600 --max $((rate * 3600)) --workers "${FORK_WORKERS:-16}" \
            >"$work/forker.txt" &
        forker=$!
        pids+=("$forker")
    fi
    echo "cost per tick: $(ls /proc | grep -c '^[0-9]') processes, $rate processes ending a second; load $(load)"
    local ticks=${TICKS:-30}
    "$python" "$here/interleave.py" --rounds "${ROUNDS:-7}" --runs 1 --warmup 1 \
        "new=$build/bench/sampler_ticks --ticks $((ticks + 1)) --pace 1" \
        "old=$old --ticks $((ticks + 1)) --pace 1" \
        "new1=$build/bench/sampler_ticks --ticks 1" "old1=$old --ticks 1" | tee "$work/cost.txt"
    if [ -n "$forker" ]; then
        kill -TERM "$forker"
        wait "$forker" || true
        echo "forker: $(cat "$work/forker.txt")"
    fi
    # Per steady tick: (the median of TICKS + 1 ticks - the median of one) / TICKS, the start left out.
    awk -v n="$ticks" '$1 ~ /^(new|old)1?$/ && $3 == "/" { cpu[$1] = $9 }
        END { a = (cpu["new"] - cpu["new1"]) * 1000 / n; b = (cpu["old"] - cpu["old1"]) * 1000 / n
              printf "per steady tick (medians): new %.2f ms, old %.2f ms, new / old %.3f\n", a, b, a / b }' \
        "$work/cost.txt"
}

for part in $parts; do
    case $part in
        lanes) lanes_part ;;
        build) build_part ;;
        cost) cost_part ;;
        *) echo "no part $part (lanes, build, cost)" >&2; exit 1 ;;
    esac
done
