#!/usr/bin/env bash
# Processor use of the application with its window shown on each page of PAGES (default "overview metric:cpu":
# the Overview and the processor page with its process list; a page is named by its key), every one in a home of
# its own, beside `top -b -d 2` over the same period, in ROUNDS rounds (default 3). Each round starts every build
# and page given and top together, so a before/after comparison sees the same machine load; the summary gives
# min/median/max per program and page over the rounds, with the main (painting) thread on its own.
#
#   bench/window-vs-top.sh [build folder or program ...]          (default: build)
#   ROUNDS=3 SECONDS=300 SETTLE=30 bench/window-vs-top.sh /tmp/old/build build
#   PAGES=metric:cpu SECONDS=60 bench/window-vs-top.sh build
#
# PLATFORM says where the window is shown: xvfb (the default) starts an Xvfb server with openbox for every
# program, as a second program on one display would hand over to the first; xcb uses $DISPLAY as it is (one
# program and page only); offscreen draws without any X server. The X server's own share is printed beside.
# A program's share is utime + stime of /proc/<pid>/stat (all threads, waited-for children included) and of
# /proc/<pid>/task/<pid>/stat (the main thread) over SECONDS (default 120) after SETTLE (default 30).
set -euo pipefail

span=$(printenv SECONDS || echo 120)
settle=${SETTLE:-30}
rounds=${ROUNDS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
platform=${PLATFORM:-xvfb}
read -r -a pages <<<"${PAGES:-overview metric:cpu}"
case ${1:-} in -h | --help) sed -n '2,16p' "$0" | cut -c3-; exit 0 ;; esac

targets=("$@")
source "$root/bench/programs.sh"
bench_programs Korvista "${targets[@]}"
# One run per program and page.
apps=()
appPages=()
for program in "${programs[@]}"; do
    for page in "${pages[@]}"; do apps+=("$program"); appPages+=("$page"); done
done
command -v top >/dev/null || { echo "top is missing (Debian package procps)" >&2; exit 1; }
case $platform in
    xvfb)
        for tool in Xvfb openbox; do
            command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb openbox)" >&2; exit 1; }
        done ;;
    xcb) [ -n "${DISPLAY:-}" ] && [ ${#apps[@]} = 1 ] || { echo "PLATFORM=xcb takes one program and page on \$DISPLAY" >&2; exit 1; } ;;
    offscreen) ;;
    *) echo "PLATFORM is xvfb, xcb or offscreen" >&2; exit 1 ;;
esac

work=$(mktemp -d)
pids=()
servers=()
stopAll() {
    for p in "${pids[@]}" "${servers[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}" "${servers[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
    servers=()
}
finish() {
    stopAll
    rm -rf "$work"
}
trap finish EXIT

ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$1/stat"; }
mainTicks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/task/$1/stat"; }
now() { date +%s.%N; }
hz=$(getconf CLK_TCK)

for ((round = 1; round <= rounds; round++)); do
    pids=()
    servers=()
    xservers=()
    for i in "${!apps[@]}"; do
        home=$work/home-$round-$i
        mkdir -p "$home"/{data,config/Korvista,cache,state,run,secrets}
        chmod 700 "$home/run"
        printf '[General]\nstartPage=%s\n' "${appPages[$i]}" >"$home/config/Korvista/Korvista.conf"
        qpa=offscreen
        display=${DISPLAY:-}
        case $platform in
            xvfb) bench_display "$home/xvfb.log"; qpa=xcb; xservers+=("${servers[-2]}") ;;
            xcb) qpa=xcb ;;
        esac
        env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
            XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" \
            KORVISTA_HISTORY_DB="$home/history.sqlite" KORVISTA_SECRETS_DIR="$home/secrets" \
            DISPLAY="$display" QT_QPA_PLATFORM="$qpa" "${apps[$i]}" >"$home/app.log" 2>&1 &
        pids+=($!)
    done
    sleep "$settle"
    for i in "${!pids[@]}"; do
        kill -0 "${pids[$i]}" 2>/dev/null || { echo "${apps[$i]} ended early:" >&2; cat "$work/home-$round-$i/app.log" >&2; exit 1; }
    done
    ( TIMEFORMAT='%3U %3S'; time top -b -d 2 -n $((span / 2 + 1)) >"$work/top-$round.out" ) 2>"$work/top-$round" &
    top_pid=$!
    start=$(now)
    before=(); beforeMain=(); beforeX=()
    for p in "${pids[@]}"; do before+=("$(ticks "$p")"); beforeMain+=("$(mainTicks "$p")"); done
    for p in "${xservers[@]}"; do beforeX+=("$(ticks "$p")"); done
    sleep "$span"
    after=(); afterMain=(); afterX=()
    for p in "${pids[@]}"; do after+=("$(ticks "$p")"); afterMain+=("$(mainTicks "$p")"); done
    for p in "${xservers[@]}"; do afterX+=("$(ticks "$p")"); done
    elapsed=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    wait "$top_pid"
    echo "round $round: $(ls /proc | grep -c '^[0-9]') processes, load $(cut -d' ' -f1-3 /proc/loadavg), ${span}s after ${settle}s"
    topShare=$(awk -v s="$elapsed" '{ printf "%.3f", ($1 + $2) / s * 100 }' "$work/top-$round")
    echo "top $topShare" >>"$work/figures"
    for i in "${!pids[@]}"; do
        share=$(awk -v t=$((after[i] - before[i])) -v hz="$hz" -v s="$elapsed" 'BEGIN { printf "%.3f", t / hz / s * 100 }')
        main=$(awk -v t=$((afterMain[i] - beforeMain[i])) -v hz="$hz" -v s="$elapsed" 'BEGIN { printf "%.3f", t / hz / s * 100 }')
        x=-
        [ ${#xservers[@]} = 0 ] ||
            x=$(awk -v t=$((afterX[i] - beforeX[i])) -v hz="$hz" -v s="$elapsed" 'BEGIN { printf "%.3f", t / hz / s * 100 }')
        printf "  %-50s %-9s %6.3f %% of a core (main thread %.3f %%, X server %s %%), %.2f× top\n" "${apps[$i]}" \
            "${appPages[$i]}" "$share" "$main" "$x" \
            "$(awk -v a="$share" -v b="$topShare" 'BEGIN { print (b > 0 ? a / b : 0) }')"
        echo "$i $share $main $topShare" >>"$work/figures"
    done
    printf "  %-60s %6.3f %% of a core\n" "top -b -d 2" "$topShare"
    stopAll
done

# min / median / max over the rounds.
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f / %.3f / %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
echo "over $rounds rounds, min / median / max:"
echo "  top -b -d 2: $(awk '$1 == "top" { print $2 }' "$work/figures" | stats) % of a core"
for i in "${!apps[@]}"; do
    echo "  ${apps[$i]} (${appPages[$i]}): $(awk -v i="$i" '$1 == i { print $2 }' "$work/figures" | stats) % of a core," \
        "main thread $(awk -v i="$i" '$1 == i { print $3 }' "$work/figures" | stats) %," \
        "$(awk -v i="$i" '$1 == i && $4 > 0 { print $2 / $4 }' "$work/figures" | stats)× top"
done
