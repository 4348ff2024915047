#!/usr/bin/env bash
# Compares `korv --speedtest` with fio and dd doing the same job on one file system: 1 GiB written in 8 MiB
# blocks past the page cache with a sync at the end, then read back past the cache. Each tool runs RUNS
# times in turn and the medians are compared; korv's write and read should be within 10 % of fio's.
#
#   bench/speedtest-compare.sh [folder]     (default /tmp; korv's caches folder is pointed there)
#
# Environment: BUILD_DIR (default build), RUNS (default 5). fio comes from Debian and is installed here
# when missing; it is for this script only.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-/tmp}
build=${BUILD_DIR:-build}
runs=${RUNS:-5}
korv="$build/Sources/korv"

need=()
for tool in fio python3; do
  command -v "$tool" >/dev/null || need+=("$tool")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
if [ ! -x "$korv" ]; then
  BUILD_DIR="$build" scripts/build --target korv -j4
fi

work=$(mktemp -d "$base/korv-speedtest-XXXXXX")
trap 'rm -rf "$work"' EXIT
file="$work/testfile"
echo "== $(df -h --output=source,fstype,target "$work" | tail -1)"

results=$(mktemp)
for i in $(seq "$runs"); do
  # korv: its own test file in $XDG_CACHE_HOME/Korvista.
  line=$(XDG_CACHE_HOME="$work" "$korv" --speedtest)
  echo "korv $line" >>"$results"

  # fio: the same blocks and flags, write then read.
  fio --name=write --filename="$file" --rw=write --bs=8M --size=1G --direct=1 --end_fsync=1 \
    --ioengine=psync --output-format=json >"$work/w.json"
  fio --name=read --filename="$file" --rw=read --bs=8M --size=1G --direct=1 \
    --ioengine=psync --output-format=json >"$work/r.json"
  python3 - "$work/w.json" "$work/r.json" >>"$results" <<'PY'
import json, sys
w = json.load(open(sys.argv[1]))["jobs"][0]["write"]["bw_bytes"] / 1e6
r = json.load(open(sys.argv[2]))["jobs"][0]["read"]["bw_bytes"] / 1e6
print("fio write %.0f MB/s   read %.0f MB/s" % (w, r))
PY
  rm -f "$file"

  # dd: zeros from memory, so the source costs nothing.
  w=$(dd if=/dev/zero of="$file" bs=8M count=128 oflag=direct conv=fsync 2>&1 | tail -1)
  r=$(dd if="$file" of=/dev/null bs=8M iflag=direct 2>&1 | tail -1)
  echo "dd $w | $r" >>"$results"
  rm -f "$file"
done

python3 - "$results" <<'PY'
import re, statistics, sys
speeds = {"korv": ([], []), "fio": ([], []), "dd": ([], [])}
for line in open(sys.argv[1]):
    tool = line.split()[0]
    if tool in ("korv", "fio"):
        m = re.search(r"write ([0-9.]+) MB/s\s+read ([0-9.]+) MB/s", line)
        if not m:
            print("  no figures: " + line.strip())
            continue
        speeds[tool][0].append(float(m.group(1)))
        speeds[tool][1].append(float(m.group(2)))
    else:
        # "1073741824 bytes (1.1 GB, 1.0 GiB) copied, 1.41 s, 762 MB/s": bytes over seconds, in MB/s.
        parts = [re.search(r"^(\d+) bytes .* copied, ([0-9.]+) s", p.strip()) for p in line[3:].split("|")]
        if not all(parts):
            print("  no figures: " + line.strip())
            continue
        speeds["dd"][0].append(int(parts[0].group(1)) / float(parts[0].group(2)) / 1e6)
        speeds["dd"][1].append(int(parts[1].group(1)) / float(parts[1].group(2)) / 1e6)
med = {t: (statistics.median(w), statistics.median(r)) for t, (w, r) in speeds.items() if w}
print("  %-5s %14s %14s %12s %12s" % ("tool", "write MB/s", "read MB/s", "write ÷ fio", "read ÷ fio"))
for t in ["korv", "fio", "dd"]:
    if t in med:
        w, r = med[t]
        print("  %-5s %14.0f %14.0f %12.2f %12.2f" % (t, w, r, w / med["fio"][0], r / med["fio"][1]))
kw, kr = med["korv"][0] / med["fio"][0], med["korv"][1] / med["fio"][1]
ok = abs(kw - 1) <= 0.10 and abs(kr - 1) <= 0.10
print("  %s  korv within 10 %% of fio (write %+.0f %%, read %+.0f %%)" % ("ok  " if ok else "FAIL", (kw - 1) * 100, (kr - 1) * 100))
PY
rm -f "$results"
