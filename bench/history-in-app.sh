#!/usr/bin/env bash
# Bytes the history writes in the running application beside the history's own growth. Starts each given
# build (offscreen, hidden, a home of its own), lets it settle, then over MINUTES (default 15) compares the
# write_bytes of the history's thread (/proc/<pid>/task/<tid>/io: pages dirtied in the page cache, counted
# again once written back) with the growth of the database (page_count x page_size, read as the command-line
# tool reads it). The write-ahead log's frames that are not yet folded into the file at either end are
# folded by a checkpoint run here (its own write_bytes counted), so the figure includes every byte the file
# will take, wherever the app's checkpoints happen to fall. Several builds given at once run side by side.
#
#   bench/history-in-app.sh [build folder or program ...]      (default: build)
#   MINUTES=15 SETTLE=60 bench/history-in-app.sh build /tmp/old/Korvista
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
source "$root/bench/programs.sh"
bench_programs Korvista "${targets[@]}"
apps=("${programs[@]}")

exec python3 - "${MINUTES:-15}" "${SETTLE:-60}" "${apps[@]}" <<'PY'
import glob, os, shutil, signal, sqlite3, subprocess, sys, tempfile, time

minutes, settle, apps = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3:]

def io(path):
    try:
        for line in open(path):
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    except OSError:
        pass
    return None

def history_thread(pid):
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            if "history" in open(task + "/comm").read():
                return task
        except OSError:
            pass
    return None

# Folds the log into the file in a child of its own, which reports what it wrote: (bytes, logical size).
FOLD = r'''
import sqlite3, sys
def wb():
    for line in open("/proc/self/io"):
        if line.startswith("write_bytes:"): return int(line.split()[1])
db = sqlite3.connect(sys.argv[1], timeout=10)
before = wb()
db.execute("PRAGMA wal_checkpoint(PASSIVE)").fetchall()
import os; os.sync()
written = wb() - before
pages = db.execute("PRAGMA page_count").fetchone()[0]
size = db.execute("PRAGMA page_size").fetchone()[0]
print(written, pages * size, size)
'''

def fold(db):
    out = subprocess.run([sys.executable, "-c", FOLD, db], capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]), int(out[1]), int(out[2])

runs = []
for app in apps:
    home = tempfile.mkdtemp()
    for d in ("data", "config", "cache", "state", "run", "secrets"):
        os.makedirs(f"{home}/{d}")
    os.chmod(f"{home}/run", 0o700)
    env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", XDG_STATE_HOME=f"{home}/state", XDG_RUNTIME_DIR=f"{home}/run",
               KORVISTA_HISTORY_DB=f"{home}/history.sqlite", KORVISTA_SECRETS_DIR=f"{home}/secrets",
               QT_QPA_PLATFORM="offscreen", KORVISTA_HIDDEN="1")
    log = open(f"{home}/app.log", "w")
    runs.append({"app": app, "home": home, "db": f"{home}/history.sqlite",
                 "proc": subprocess.Popen([app], env=env, stdout=log, stderr=log)})

try:
    time.sleep(settle)
    for r in runs:
        r["task"] = history_thread(r["proc"].pid)
        if r["task"] is None:
            sys.exit(f"{r['app']}: no history thread")
        _, r["size0"], r["page"] = fold(r["db"])
        os.sync()
        r["w0"] = io(r["task"] + "/io")
    print(f"load {open('/proc/loadavg').read().split()[:3]}, {minutes:g} minutes after {settle:g} s", flush=True)
    time.sleep(minutes * 60)
    for r in runs:
        os.sync()
        w1 = io(r["task"] + "/io")
        folded, size1, _ = fold(r["db"])
        written = w1 - r["w0"] + folded
        growth = size1 - r["size0"]
        ratio = written / growth if growth > 0 else float("nan")
        print(f"{r['app']}: page {r['page']} B, history thread wrote {(w1 - r['w0']) / 1e3:.0f} kB + fold "
              f"{folded / 1e3:.0f} kB = {written / 1e3:.0f} kB, file grew {growth / 1e3:.0f} kB: "
              f"{ratio:.2f}x (per day: {written * 1440 / minutes / 1e6:.1f} MB written, "
              f"{growth * 1440 / minutes / 1e6:.1f} MB growth)", flush=True)
        # One commit a minute dirties at least three 4 KiB pages written back before the next (the -shm's
        # header page, a page of its hash table, the log's last page); the checkpoint writes the growth again.
        floor = minutes * 3 * 4096 + growth
        print(f"  least one commit a minute allows: {floor / 1e3:.0f} kB, "
              f"{floor / growth if growth > 0 else float('nan'):.2f}x", flush=True)
finally:
    for r in runs:
        r["proc"].send_signal(signal.SIGTERM)
    for r in runs:
        try:
            r["proc"].wait(timeout=30)
        except subprocess.TimeoutExpired:
            r["proc"].kill()
            r["proc"].wait()
        shutil.rmtree(r["home"], ignore_errors=True)
PY
