#!/usr/bin/env bash
# Bytes the history writes in the running application beside the history's own growth. Starts each given
# build (offscreen, hidden, a home of its own), lets it settle, then over MINUTES (default 15) compares the
# write_bytes of the history's thread (/proc/<pid>/task/<tid>/io: pages dirtied in the page cache, counted
# again once written back) with the growth of the database (page_count x page_size, read as the command-line
# tool reads it). The write-ahead log's frames that are not yet folded into the file at either end are
# folded by a checkpoint run here (its own write_bytes counted), so the figure includes every byte the file
# will take, wherever the app's checkpoints happen to fall. Several builds given at once run side by side.
#
# The least possible figure beside it is what one commit a minute costs on this file system, measured here:
# a bare commit of one row and its index entry, with the pages written back before it (the kernel does so
# within the minute between two commits), times the minutes, plus the growth the checkpoint writes once more.
# PINGS=1 turns on the connection-quality pings (two results every 30 s), which the history keeps too.
#
#   bench/history-in-app.sh [build folder or program ...]      (default: build)
#   MINUTES=15 SETTLE=60 PINGS=1 bench/history-in-app.sh build /tmp/old/Korvista
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
source "$root/bench/programs.sh"
bench_programs Korvista "${targets[@]}"
apps=("${programs[@]}")

exec python3 - "${MINUTES:-15}" "${SETTLE:-60}" "${PINGS:-0}" "${apps[@]}" <<'PY'
import glob, os, shutil, signal, sqlite3, statistics, subprocess, sys, tempfile, time

minutes, settle, pings, apps = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3] == "1", sys.argv[4:]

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

# What one bare commit costs on this file system once the pages of the one before were written back: the median
# write_bytes of a few, in a child of its own, on a file like the history's (1 KiB pages, write-ahead log).
COMMIT = r'''
import os, sqlite3, statistics, sys
def wb():
    for line in open("/proc/self/io"):
        if line.startswith("write_bytes:"): return int(line.split()[1])
db = sqlite3.connect(sys.argv[1], isolation_level=None)
for pragma in ("page_size = 1024", "journal_mode = WAL", "synchronous = NORMAL"): db.execute("PRAGMA " + pragma)
db.execute("CREATE TABLE system (ts INTEGER NOT NULL, secs REAL NOT NULL, cpu REAL, mem REAL, gpu REAL, "
           "disk_r REAL, disk_w REAL, net_in REAL, net_out REAL, battery REAL, power REAL, on_battery INTEGER)")
db.execute("CREATE INDEX system_ts ON system(ts)")
costs = []
for k in range(9):
    os.sync()
    before = wb()
    db.execute("INSERT INTO system VALUES (?, 60, 12.5, 8e9, 0, 1e6, 2e6, 3e4, 1e4, NULL, NULL, 0)", (1700000000 + 60 * k,))
    costs.append(wb() - before)
print(int(statistics.median(costs[1:])))
'''

def commit_cost(folder):
    path = os.path.join(folder, "commit-cost.sqlite")
    out = subprocess.run([sys.executable, "-c", COMMIT, path], capture_output=True, text=True, check=True).stdout
    for suffix in ("", "-wal", "-shm"):
        try:
            os.unlink(path + suffix)
        except OSError:
            pass
    return int(out)

def fold(db):
    out = subprocess.run([sys.executable, "-c", FOLD, db], capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]), int(out[1]), int(out[2])

runs = []
for app in apps:
    home = tempfile.mkdtemp()
    for d in ("data", "config", "cache", "state", "run", "secrets"):
        os.makedirs(f"{home}/{d}")
    os.chmod(f"{home}/run", 0o700)
    if pings:
        os.makedirs(f"{home}/config/Korvista")
        with open(f"{home}/config/Korvista/Korvista.conf", "w") as conf:
            conf.write("[General]\nperf.connectionQuality=true\n")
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
        # header page, a page of its hash table, the log's last page), and the file system's own record of the
        # files changed; the checkpoint writes the growth again.
        cost = commit_cost(r["home"])
        floor = minutes * cost + growth
        pages = minutes * 3 * 4096 + growth
        print(f"  least one commit a minute allows: {floor / 1e3:.0f} kB, "
              f"{floor / growth if growth > 0 else float('nan'):.2f}x (a bare commit here costs {cost} B; "
              f"counting only its three pages: {pages / growth if growth > 0 else float('nan'):.2f}x)", flush=True)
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
