# Sourced by the benchmark scripts. bench_programs NAME [TARGET...] fills `programs` with the absolute path of
# each program to measure: Sources/NAME in each build folder given (default: the tree's build folder), or each
# program given as a path. It stops the script when one is missing.
bench_programs() {
    local name=$1 t
    shift
    local targets=("$@")
    [ ${#targets[@]} -gt 0 ] || targets=("$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build")
    programs=()
    for t in "${targets[@]}"; do
        [ -d "$t" ] && t=$t/Sources/$name
        [ -x "$t" ] || { echo "no program at $t: build $name first" >&2; exit 1; }
        programs+=("$(cd "$(dirname "$t")" && pwd)/$(basename "$t")")
    done
}

# bench_display LOG starts an Xvfb server on a display it picks itself, and openbox on it, as a desktop has a
# window manager; sets `display` and adds both processes to `servers`. It stops the script when Xvfb does not
# start.
bench_display() {
    local log=$1 tries
    rm -f "$log.display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$log.display" >"$log" 2>&1 &
    servers+=($!)
    for ((tries = 0; tries < 100; tries++)); do
        [ -s "$log.display" ] && break
        sleep 0.1
    done
    [ -s "$log.display" ] || { echo "Xvfb did not start:" >&2; cat "$log" >&2; exit 1; }
    display=":$(head -n1 "$log.display")"
    DISPLAY="$display" openbox >>"$log" 2>&1 &
    servers+=($!)
}
