# Sourced by the exit drivers (exits-cost.sh, exits-at-rate.sh): the BPF programs' true kernel cost per context
# switch and per exit, measured once by bench/bpf_cost on each build's object, and the machine's counts to
# multiply them by. Needs $root (this tree) and $work (a scratch folder) set.

bpf_cost=${BPF_COST:-$root/build/bench/bpf_cost}
: >"$work/costs"

# A build folder's BPF object, as an absolute path (nothing without one).
bpf_object_of() {
    local o=$1/generated/bpf/BpfExitRecords.bpf.o
    if [ -f "$o" ]; then echo "$(cd "$(dirname "$o")" && pwd)/$(basename "$o")"; fi
}

# measure_bpf_costs BUILD...: each build's cost per switch and per exit, for costs_of.
measure_bpf_costs() {
    local objects=() b o
    for b in "$@"; do
        o=$(bpf_object_of "$b")
        if [ -n "$o" ]; then objects+=("$o"); fi
    done
    ((${#objects[@]} > 0)) || return 0
    [ -x "$bpf_cost" ] || { echo "no $bpf_cost: build bpf_cost (or name it with BPF_COST)" >&2; exit 1; }
    echo "== the BPF programs' cost per switch and per exit (bench/bpf_cost, load $(cut -d' ' -f1 /proc/loadavg))"
    "$bpf_cost" --rounds "${BPF_COST_ROUNDS:-15}" "${objects[@]}" >"$work/costs"
    sed -n '/^none attached/,/^cost /p' "$work/costs" | grep -v '^cost ' | sed 's/^/  /'
}

# costs_of BUILD: its cost per switch and per exit in ns (0 0 without a BPF object).
costs_of() {
    local o
    o=$(bpf_object_of "$1")
    awk -v o="$o" '$1 == "cost" && $2 == o { print ($3 < 0 ? 0 : $3), ($4 < 0 ? 0 : $4); f = 1 } END { if (!f) print 0, 0 }' \
        "$work/costs"
}

# The machine's context switches and processes (threads included) made so far.
switches_made() { awk '$1 == "ctxt" { c = $2 } $1 == "processes" { p = $2 } END { print c, p }' /proc/stat; }
