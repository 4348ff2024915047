#!/usr/bin/env bash
# Times the duplicate search (disk map plus search, 4 workers: bench/duplicates_driver) against jdupes,
# rmlint and fdupes on one generated tree, warm cache, in one hyperfine run, and checks that its groups are
# jdupes' groups (as sets of path sets).
#
#   bench/duplicates-compare.sh [folder]     (default /tmp; the tree takes about 3 GB and is kept for reruns)
#
# Environment: BUILD_DIR (default build), RUNS (timed runs per tool and round, default 3), ROUNDS (interleaved
# rounds, default 3), CPUS (processors the tools run on, default 2-7), OTHERS=1 to time rmlint and fdupes too.
# Printed: wall and processor time of Korvista and jdupes, min / median / max over the rounds, with the load.
# The comparison tools come from Debian and are installed here when missing; they are for this script only.
#
# The tree: sets of 2 to 8 identical copies from 1 kB to 1 GB, twins that differ only in the last byte or
# only at offset 65,536, unique files that share their size with others, symbolic links and empty files. It
# has no hard links, dot names or bundle folders, which the tools treat differently by design.
#
# Run as root on a shared machine, the script starts its own session and raises its priority for the
# measurement (see diskmap-compare.sh), so each tool gets the processors it would get on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ -w /proc/self/autogroup ] && [ -z "${DUPLICATES_COMPARE_SESSION:-}" ]; then
  export DUPLICATES_COMPARE_SESSION=1
  exec setsid --wait "$0" "$@"
fi
if [ -n "${DUPLICATES_COMPARE_SESSION:-}" ]; then
  echo -19 >"/proc/$$/autogroup" 2>/dev/null && echo "(own session, priority raised for the measurement)"
fi
base=${1:-/tmp}
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
driver="$build/bench/duplicates_driver"

need=()
for tool in jdupes rmlint fdupes hyperfine python3; do
  command -v "$tool" >/dev/null || need+=("$tool")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
if [ ! -x "$driver" ]; then
  BUILD_DIR="$build" scripts/build --target duplicates_driver -j4
fi

tree=$(python3 - "$base" <<'PY'
import os, random, shutil, sys
base = sys.argv[1]
root = os.path.join(base, "korv-duplicates-tree")
VERSION = "1"
stamp = os.path.join(root, "stamp")
try:
    ok = open(stamp).read() == VERSION
except OSError:
    ok = False
if not ok:
    if os.path.lexists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    rng = random.Random(20241213)
    counter = [0]

    def folder():
        d = os.path.join(root, "d%02d" % rng.randrange(24), "s%d" % rng.randrange(4))
        os.makedirs(d, exist_ok=True)
        return d

    def name(ext="bin"):
        counter[0] += 1
        return "f%06d.%s" % (counter[0], ext)

    def content(size, seed):
        # Incompressible, reproducible bytes: a seeded block repeated with a counter mixed in.
        r = random.Random(seed)
        block = r.randbytes(1 << 20)
        out = bytearray()
        while len(out) < size:
            out += block[: min(len(block), size - len(out))]
            if len(out) < size:
                block = block[1:] + block[:1]
        return bytes(out)

    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)
        return path

    def big(path, size, seed, patch=None):
        # Written in pieces so a 1 GB file never sits in memory at once.
        r = random.Random(seed)
        piece = r.randbytes(1 << 22)
        with open(path, "wb") as f:
            done = 0
            while done < size:
                n = min(len(piece), size - done)
                chunk = bytearray(piece[:n])
                chunk[:8] = done.to_bytes(8, "little")[: min(8, n)]
                if patch is not None and done <= patch < done + n:
                    chunk[patch - done] ^= 0xFF
                f.write(chunk)
                done += n
        return path

    def copies(first, count):
        for _ in range(count - 1):
            shutil.copyfile(first, os.path.join(folder(), name()))

    seed = 1000
    # Sets of identical copies, 2 to 8 of them, from 1 kB to 1 GB.
    plan = [(1000, 120), (10_000, 80), (100_000, 40), (1_000_000, 12), (10_000_000, 6),
            (100_000_000, 2), (1_000_000_000, 1)]
    for size, sets in plan:
        for _ in range(sets):
            seed += 1
            n = 2 if size >= 100_000_000 else rng.randint(2, 8)
            path = os.path.join(folder(), name())
            if size >= 10_000_000:
                big(path, size, seed)
            else:
                write(path, content(size, seed))
            copies(path, n)
    # Twins told apart only by their last byte, or only by the byte at offset 65,536.
    for size, offset in [(131_073, 65_536), (200_000, 65_536), (50_000_000, 65_536), (300_000, 299_999),
                         (100_000_000, 99_999_999), (5_000, 4_999)]:
        seed += 1
        a = big(os.path.join(folder(), name()), size, seed)
        big(os.path.join(folder(), name()), size, seed, patch=offset)
    # Unique files that share their size with others.
    for size in [4096, 65_536, 131_072, 777_777]:
        for _ in range(30):
            seed += 1
            write(os.path.join(folder(), name()), content(size, seed))
    # Symbolic links to copies and to nowhere, and empty files.
    files = [os.path.join(dp, f) for dp, _, fs in os.walk(root) for f in fs if f != "stamp"]
    for i in range(40):
        os.symlink(files[rng.randrange(len(files))], os.path.join(folder(), "link%02d" % i))
    os.symlink("/nowhere", os.path.join(folder(), "dangling"))
    for i in range(60):
        write(os.path.join(folder(), "empty%02d" % i), b"")
    with open(stamp, "w") as f:
        f.write(VERSION)
print(root)
PY
)
sync
echo "== $tree ($(du -sh "$tree" | cut -f1))"

# Warm the cache, then check the groups against jdupes'.
cat $(find "$tree" -type f) >/dev/null
ours=$(mktemp)
theirs=$(mktemp)
json=$(mktemp)
rm_out=$(mktemp)
trap 'rm -f "$ours" "$theirs" "$json" "$rm_out"' EXIT
"$driver" "$tree" >"$ours"
jdupes -r -q "$tree" >"$theirs"
python3 - "$ours" "$theirs" "$tree" <<'PY'
import sys
def groups(path):
    out, cur = set(), []
    for line in open(path, encoding="utf-8", errors="surrogateescape"):
        line = line.rstrip("\n")
        if line:
            cur.append(line)
        elif cur:
            out.add(frozenset(cur))
            cur = []
    if cur:
        out.add(frozenset(cur))
    return out
ours, theirs = groups(sys.argv[1]), groups(sys.argv[2])
if ours == theirs:
    print("  ok    groups equal jdupes': %d groups, %d files" % (len(ours), sum(len(g) for g in ours)))
else:
    print("  FAIL  groups differ: %d only ours, %d only jdupes'" % (len(ours - theirs), len(theirs - ours)))
    sys.exit(1)
PY

search=$("$driver" "$tree" 2>&1 >/dev/null)
echo "  korvista alone: $search"
# Processor time as well as wall time: Korvista beside jdupes, interleaved rounds on the same processors.
out=$(mktemp -d)
trap 'rm -f "$ours" "$theirs" "$json" "$rm_out"; rm -rf "$out"' EXIT
python3 bench/interleave.py --rounds "${ROUNDS:-3}" --runs "$runs" --cpus "${CPUS:-2-7}" --out "$out" \
  korvista="$driver $tree" jdupes="jdupes -r -q $tree"
[ -n "${OTHERS:-}" ] || exit 0
# OTHERS=1: the slower finders too, by wall time.
hyperfine -N --warmup 1 --runs "$runs" --style basic --export-json "$json" --output "$out/hyperfine.out" \
  -n korvista "$driver $tree" \
  -n jdupes "jdupes -r -q $tree" \
  -n rmlint "rmlint -T df -o fdupes:$rm_out $tree" \
  -n fdupes "fdupes -r -q $tree" >/dev/null
python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
k = results["korvista"]["mean"]
print("  %-9s %10s %8s %16s" % ("tool", "mean s", "± s", "tool ÷ korvista"))
for name in ["korvista", "jdupes", "rmlint", "fdupes"]:
    r = results[name]
    print("  %-9s %10.3f %8.3f %16.2f" % (name, r["mean"], r["stddev"] or 0, r["mean"] / k))
PY
