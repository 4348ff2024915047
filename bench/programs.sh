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
