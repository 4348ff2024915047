#!/usr/bin/env bash
# Times `korv --diskmap` against the floor of its walk, gdu, ncdu and du on the same trees, warm cache, and reports peak memory.
# It also checks korv's totals: the root's bytes must equal du's allocated bytes less the folders' own blocks
# (hard links counted once, as du does), the file and entry counts those of find.
#
#   bench/diskmap-compare.sh [folder]     (default /tmp; the trees take about 4 GB and are kept for reruns)
#
# Environment: BUILD_DIR (default build), RUNS (timed runs per tool and round, default 3), ROUNDS (interleaved
# rounds, default 3), CPUS (processors the tools run on, default 2-7), FILES (files in the big tree, default
# 1000000), PEERS_ALL=1 to time ncdu and du as well as gdu. Printed beside korv: the walk's system-call floor
# (bench/diskwalk_floor) and the peers, wall / processor time / peak memory, min / median / max, with the load. The comparison tools come from Debian and are installed here when missing; they
# are for this script only.
#
# On a shared machine the kernel splits the processors between sessions (autogroups), so every tool would get
# about one session's share however many threads it runs. Run as root, the script therefore starts its own
# session and raises that session's priority for the length of the run, which stands for an idle machine;
# all four tools run under the same setting.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ -w /proc/self/autogroup ] && [ -z "${DISKMAP_COMPARE_SESSION:-}" ]; then
  export DISKMAP_COMPARE_SESSION=1
  exec setsid --wait "$0" "$@"
fi
if [ -n "${DISKMAP_COMPARE_SESSION:-}" ]; then
  echo -19 >"/proc/$$/autogroup" 2>/dev/null && echo "(own session, priority raised for the measurement)"
fi
base=${1:-/tmp}
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
files=${FILES:-1000000}
korv="$build/Sources/korv"
bench="$build/bench/diskindex_build_bench"
floor="$build/bench/diskwalk_floor"

need=()
command -v ncdu >/dev/null || need+=(ncdu)
command -v gdu >/dev/null || need+=(gdu)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
if [ ! -x "$korv" ] || [ ! -x "$bench" ] || [ ! -x "$floor" ]; then
  BUILD_DIR="$build" scripts/build --target korv diskindex_build_bench diskwalk_floor -j4
fi

# Reproducible trees: a seeded generator, and a stamp so an unchanged tree is not made again.
make_trees() {
  python3 - "$base" "$files" <<'PY'
import os, random, sys
base, total = sys.argv[1], int(sys.argv[2])
VERSION = "3"

def stamp_ok(root, what):
    try:
        with open(os.path.join(root, ".stamp")) as f:
            return f.read() == what
    except OSError:
        return False

def write_stamp(root, what):
    with open(os.path.join(root, ".stamp"), "w") as f:
        f.write(what)

def remove(root):
    if os.path.lexists(root):
        os.system("rm -rf -- '%s'" % root.replace("'", "'\\''"))

data = b"k" * (1 << 20)
exts = ["txt", "jpg", "png", "mp4", "js", "c", "h", "json", "log", "pdf", "gz", "md", "py", "mov", "zip", "o", ""]

def put(path, size):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    if size:
        os.write(fd, data[:size])
    os.close(fd)

# One million files in about 17,000 folders down to five levels, sizes from empty to 1 MB.
big = os.path.join(base, "korv-diskmap-tree-%d" % total)
what = "big %s %d" % (VERSION, total)
if not stamp_ok(big, what):
    remove(big)
    rng = random.Random(20240601)
    os.makedirs(big)
    folders = [big]
    frontier = [(big, 0)]
    while frontier:
        path, depth = frontier.pop()
        if depth >= 5:
            continue
        fan = {0: 16, 1: 16, 2: 8}.get(depth, rng.randint(0, 3))
        for i in range(fan):
            sub = os.path.join(path, "dir%02d" % i if rng.random() < 0.9 else "node_modules")
            if os.path.exists(sub):
                continue
            os.mkdir(sub)
            folders.append(sub)
            frontier.append((sub, depth + 1))
    made = 0
    while made < total:
        folder = folders[rng.randrange(len(folders))]
        count = min(total - made, rng.randint(1, 120))
        for _ in range(count):
            r = rng.random()
            size = 0 if r < 0.45 else rng.randint(1, 4000) if r < 0.95 else rng.randint(4001, 32768) if r < 0.999 else rng.randint(32769, 1 << 20)
            ext = exts[rng.randrange(len(exts))]
            name = "f%07d%s" % (made, "." + ext if ext else "")
            put(os.path.join(folder, name), size)
            made += 1
    write_stamp(big, what)

# Hard links, symbolic links (to files, folders, nowhere and outside), sparse and empty files, a pipe, and
# names with blanks and accents.
special = os.path.join(base, "korv-diskmap-special")
what = "special " + VERSION
if not stamp_ok(special, what):
    remove(special)
    rng = random.Random(7)
    for d in ["a", "b/c", "d/e/f", "links", "sparse", "empty", "Été 2024"]:
        os.makedirs(os.path.join(special, d))
    originals = []
    for i in range(300):
        p = os.path.join(special, "a", "orig%03d.bin" % i)
        put(p, rng.randint(1, 200000))
        originals.append(p)
    for i, p in enumerate(originals):
        for k in range(1 + i % 3):
            target = os.path.join(special, ["b/c", "d/e/f", "links"][k], "hl%03d-%d" % (i, k))
            os.link(p, target)
    os.symlink("../a/orig000.bin", os.path.join(special, "links", "to-file"))
    os.symlink("../d", os.path.join(special, "links", "to-folder"))
    os.symlink("/nowhere/at/all", os.path.join(special, "links", "dangling"))
    os.symlink("/usr", os.path.join(special, "links", "outside"))
    for i in range(20):
        fd = os.open(os.path.join(special, "sparse", "img%02d.raw" % i), os.O_WRONLY | os.O_CREAT, 0o644)
        os.ftruncate(fd, (1 << 30) * (1 + i % 4))
        os.pwrite(fd, data[:rng.randint(1, 100000)], rng.randint(0, 1 << 29))
        os.close(fd)
    for i in range(500):
        put(os.path.join(special, "empty", "e%03d" % i), 0)
    os.mkfifo(os.path.join(special, "links", "pipe"))
    put(os.path.join(special, "Été 2024", "café crème.txt"), 12345)
    write_stamp(special, what)
print(big)
print(special)
PY
}

mapfile -t trees < <(make_trees)
sync

# Format.storage of a byte count, for comparing with the report's text.
storage_text() {
  awk -v b="$1" 'BEGIN { if (b < 1000) { printf "%.0f B", b; exit }
    split("kB MB GB TB", u, " "); n = 0; v = b
    while (v >= 1000 && n < 4) { v /= 1000; n++ }
    d = v >= 100 ? 0 : (v >= 10 ? 1 : 2); printf "%." d "f %s", v, u[n] }'
}

status=0
for tree in "${trees[@]}"; do
  echo "== $tree"
  # Warm the cache, then the facts to check against.
  du -sx "$tree" >/dev/null
  du_bytes=$(du -sx -B1 "$tree" | cut -f1)
  dir_blocks=$(find "$tree" -xdev -type d -printf '%b\n' | awk '{ s += $1 } END { print s + 0 }')
  expect_bytes=$((du_bytes - dir_blocks * 512))
  expect_files=$(find "$tree" -xdev ! -type d -printf . | wc -c)
  expect_entries=$(find "$tree" -xdev -printf . | wc -c)

  report=$("$korv" --diskmap "$tree")
  echo "$report" | head -2
  first=$(echo "$report" | head -1)
  got_files=$(echo "$first" | sed -E 's/.* in ([0-9]+) files, ([0-9]+) entries.*/\1/')
  got_entries=$(echo "$first" | sed -E 's/.* in ([0-9]+) files, ([0-9]+) entries.*/\2/')
  got_text=$(echo "$first" | sed -E 's/^.*: (.*) in [0-9]+ files.*/\1/')
  got_bytes=$(KORVISTA_BENCH_TREE="$tree" "$bench" --benchmark_filter='^BM_Build' --benchmark_min_time=0 \
                --benchmark_format=json 2>/dev/null |
              python3 -c 'import json,sys; print(int(json.load(sys.stdin)["benchmarks"][0]["bytes"]))')
  check() {
    if [ "$2" = "$3" ]; then echo "  ok    $1: $2"; else echo "  FAIL  $1: korv $2, expected $3"; status=1; fi
  }
  check "bytes (du less folder blocks)" "$got_bytes" "$expect_bytes"
  check "bytes as shown" "$got_text" "$(storage_text "$expect_bytes")"
  check "files (find)" "$got_files" "$expect_files"
  check "entries (find)" "$got_entries" "$expect_entries"

  # Wall, processor time and peak memory of each, in interleaved rounds on the same processors, beside the
  # floor: the same walk's system calls alone (bench/diskwalk_floor.cpp). Every tool writes its output to a
  # file of the run's own.
  out=$(mktemp -d)
  tools=(korv="$korv --diskmap $tree" floor="$floor $tree" gdu="gdu -n -x $tree")
  [ -z "${PEERS_ALL:-}" ] || tools+=(ncdu="ncdu -x -o $out/ncdu-export.json $tree" du="du -sx $tree")
  python3 bench/interleave.py --rounds "${ROUNDS:-3}" --runs "$runs" --cpus "${CPUS:-2-7}" --out "$out" \
    "${tools[@]}" || status=1
  rm -rf "$out"
done
exit $status
