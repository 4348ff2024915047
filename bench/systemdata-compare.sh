#!/usr/bin/env bash
# Times the System Data measure (bench/systemdata_driver) against `du -sc` of the same paths on a generated
# home of 200,000 files in several caches, warm cache, in one hyperfine run, and checks that both count the
# same bytes.
#
#   bench/systemdata-compare.sh [folder]     (default /tmp; the home takes about 1 GB and is kept for reruns)
#
# Environment: BUILD_DIR (default build), RUNS (timed runs per tool, default 10). hyperfine comes from
# Debian and is installed here when missing; it is for this script only.
#
# Run as root on a shared machine, the script starts its own session and raises its priority for the
# measurement (see diskmap-compare.sh), so each tool gets the processors it would get on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ -w /proc/self/autogroup ] && [ -z "${SYSTEMDATA_COMPARE_SESSION:-}" ]; then
  export SYSTEMDATA_COMPARE_SESSION=1
  exec setsid --wait "$0" "$@"
fi
if [ -n "${SYSTEMDATA_COMPARE_SESSION:-}" ]; then
  echo -19 >"/proc/$$/autogroup" 2>/dev/null && echo "(own session, priority raised for the measurement)"
fi
base=${1:-/tmp}
build=${BUILD_DIR:-build}
runs=${RUNS:-10}
driver="$build/bench/systemdata_driver"

need=()
for tool in hyperfine python3; do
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
  BUILD_DIR="$build" scripts/build --target systemdata_driver -j4
fi

home=$(python3 - "$base" <<'PY'
import os, random, shutil, sys
root = os.path.join(sys.argv[1], "korv-systemdata-home")
home = os.path.join(root, "home")
VERSION = "1"
stamp = os.path.join(root, "stamp")
try:
    ok = open(stamp).read() == VERSION
except OSError:
    ok = False
if not ok:
    if os.path.lexists(root):
        shutil.rmtree(root)
    rng = random.Random(20261213)
    # Where tools and apps keep their caches here, with the number of files in each: 200,000 in all.
    places = [(".cache/pip/http", 40_000), (".cache/yarn/v6", 30_000), (".cache/go-build", 30_000),
              (".cache/mozilla/firefox/abcd.default/cache2", 25_000), (".cache/chromium/Default/Cache", 25_000),
              (".cache/ms-playwright/chromium-1091", 10_000), (".cache/thumbnails/normal", 15_000),
              (".local/share/pnpm/store/v3", 15_000), ("Android/Sdk/system-images/android-34", 8_000)]
    places += [(".cache/org.example.Small%02d" % i, 100) for i in range(20)]
    for place, count in places:
        top = os.path.join(home, place)
        for n in range(count):
            # About 100 files a folder, two levels deep, as the caches lay them out.
            d = os.path.join(top, "%02x" % (n // 6400), "%02x" % (n // 100 % 64))
            if n % 100 == 0:
                os.makedirs(d, exist_ok=True)
            # Mostly small entries, some of a few hundred kB.
            size = rng.randrange(200_000, 600_000) if rng.random() < 0.01 else rng.randrange(0, 9_000)
            with open(os.path.join(d, "e%06d" % n), "wb") as f:
                f.write(b"\x5a" * size)
    open(stamp, "w").write(VERSION)
print(home)
PY
)
sync
echo "== $home ($(du -sh "$home" | cut -f1), $(find "$home" -type f | wc -l) files)"
export HOME="$home"
unset XDG_CACHE_HOME XDG_DATA_HOME XDG_CONFIG_HOME

paths=$(mktemp)
json=$(mktemp)
trap 'rm -f "$paths" "$json" "$json.out"' EXIT
# Warm the cache, then check the bytes against du's.
ours=$("$driver" "$paths")
theirs=$(du -sc -B1 --files0-from="$paths" | tail -1 | cut -f1)
if [ "$ours" = "$theirs" ]; then
  echo "  ok    equal bytes: $ours over $(tr -cd '\0' <"$paths" | wc -c) paths"
else
  echo "  FAIL  bytes differ: ours $ours, du $theirs"
  exit 1
fi

hyperfine -N --warmup 2 --runs "$runs" --style basic --export-json "$json" --output "$json.out" \
  -n korvista "$driver" \
  -n du "du -sc -B1 --files0-from=$paths" >/dev/null
python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
k = results["korvista"]["mean"]
print("  %-9s %10s %8s %11s" % ("tool", "mean s", "± s", "÷ korvista"))
for name in ["korvista", "du"]:
    r = results[name]
    print("  %-9s %10.3f %8.3f %11.2f" % (name, r["mean"], r["stddev"] or 0, r["mean"] / k))
PY
