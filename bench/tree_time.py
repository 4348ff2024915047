#!/usr/bin/env python3
"""The kernel's count of what process trees used, and drivers that ask the apps' figures over the same seconds.
Used by bench/ended-time-vs-kernel.sh; each subcommand writes or reads files in its work folder.

    tree_time.py sample OUT LABEL=PID ...   every 0.2 s until every root has ended or SIGTERM: per root, the
                                            sum over it and its live descendants of utime + stime + cutime +
                                            cstime (clock ticks); one line a pass: "<boot s> <wall s> <sums>",
                                            a sum "-" where a reap fell in the pass, "=" once the root ended;
                                            LABEL=stat: the machine's busy ticks from /proc/stat (all but idle
                                            and iowait)
    tree_time.py stamp OUT                  copies standard input to OUT, each line after its arrival time
                                            (CLOCK_BOOTTIME seconds)
    tree_time.py korv OUT SECONDS KORV      `korv` and `korv --json` one after another for SECONDS
    tree_time.py mcp-fresh OUT SECONDS KORV a fresh `korv mcp` per `top_apps` answer, for SECONDS
    tree_time.py mcp-long OUT SECONDS KORV  one `korv mcp`, asked for `top_apps` every 2 s for SECONDS
    tree_time.py report WORK                the tables: each surface's apps against the kernel's count
    tree_time.py build WORK                 the build's figures: unplaced share, worst tick, the compiler

A sum only grows: what a descendant used reaches its reaper's cutime/cstime when it is reaped, so the sum
moves from one to the other. A tree that met a reap half way through a pass (a member's cutime/cstime changed
while the pass read the others) is left out of that pass and read again. Surfaces' times are CLOCK_BOOTTIME, so any window of the truth can be read off
by interpolation. RUN_AS (a user name) runs korv through runuser; KORV_HOME is korv's home.
"""
import bisect
import collections
import glob
import json
import os
import re
import signal
import subprocess
import sys
import time

HZ = os.sysconf("SC_CLK_TCK")


def boot():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


# ---------------------------------------------------------------------------------------------------- truth


def read_stat(pid):
    """(comm, ppid, start, own ticks, children's ticks) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read()
    except OSError:
        return None
    close = data.rindex(b")")
    comm = data[data.index(b"(") + 1 : close].decode(errors="replace")
    f = data[close + 2 :].split()
    return comm, int(f[1]), int(f[19]), int(f[11]) + int(f[12]), int(f[13]) + int(f[14])


def tree_pass(roots, members=None):
    """{label: (sum of ticks, member count, names) or None} for the roots alive; None for a label whose tree
    met a reap while it was read. members, where given, gets (pid, start, own ticks) of each member of a tree
    read clean."""
    procs = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            s = read_stat(name)
            if s:
                procs[int(name)] = s
    children = collections.defaultdict(list)
    for pid, s in procs.items():
        children[s[1]].append(pid)
    sums = {}
    for label, (root, start) in roots.items():
        if root not in procs or procs[root][2] != start:
            continue
        seen, todo = [], [root]
        while todo:
            pid = todo.pop()
            seen.append(pid)
            todo.extend(children.get(pid, ()))
        # The tree's members read twice in a row, moments apart (the listing of every process takes long on a
        # crowded machine): a reaper's children's time that moved between the two means a member ended and was
        # reaped meanwhile, and the sum may hold its time twice or not at all. A child started since the
        # listing is left out until the next pass (it has used a few ms at most).
        # A pid read again may be another process by now (pids come round fast where lanes send the counter
        # back): only the process of the listing's start counts.
        def same(pid):
            s = read_stat(pid)
            return s if s is not None and s[2] == procs[pid][2] else None

        got = None
        for _ in range(3):
            first = [same(pid) for pid in seen]
            again = [same(pid) for pid in seen]
            if first[0] is None or again[0] is None or first[0][2] != start:
                got = "ended"
                break
            if all((a is None) == (b is None) and (a is None or a[4] == b[4]) for a, b in zip(first, again)):
                alive = [b for b in again if b is not None]
                got = (sum(b[3] + b[4] for b in alive), len(alive), {b[0] for b in alive})
                if members is not None:
                    members.extend((pid, b[2], b[3]) for pid, b in zip(seen, again) if b is not None)
                break
        if got == "ended":
            continue  # the root itself ended: its last sum stands
        sums[label] = got
    return sums


def machine_busy():
    with open("/proc/stat") as f:
        fields = f.readline().split()[1:9]
    user, nice, system, idle, iowait, irq, softirq, steal = map(int, fields)
    return user + nice + system + irq + softirq + steal


def sample(out, specs):
    """procs=PATH among the specs: each pass's readings of every tree member's own ticks into PATH, a line
    "<boot s> <pid>:<start>:<ticks> ..." (the busy programs' counts over time, not spread evenly)."""
    roots, machine, procs = {}, None, None
    for spec in specs:
        label, pid = spec.split("=")
        if pid == "stat":
            machine = label
            continue
        if label == "procs":
            procs = open(pid, "w")
            continue
        s = read_stat(pid)
        if s:
            roots[label] = (int(pid), s[2])
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    names = {label: set() for label in roots}
    retries = 0
    with open(out, "w") as f:
        f.write("# labels " + " ".join(roots) + (f" {machine}" if machine else "") + "\n")
        while not stop:
            t0 = boot()
            # Each pass its own line: a label met by a reap is "-" in it and read again at once (20 times at
            # most), the others stand at that pass's time.
            for attempt in range(20):
                a = boot()
                before = machine_busy() if machine else 0
                members = [] if procs else None
                sums = tree_pass(roots, members)
                after = machine_busy() if machine else 0
                b = boot()
                if members:
                    procs.write(f"{(a + b) / 2:.4f} " + " ".join(f"{m[0]}:{m[1]}:{m[2]}" for m in members) + "\n")
                wall = time.time() - (b - (a + b) / 2)
                values = []
                for label in roots:
                    got = sums.get(label, "ended")
                    if got is None:
                        values.append("-")
                    elif got == "ended":
                        values.append("=")  # the root ended: its last sum stands
                    else:
                        values.append(str(got[0]))
                        names[label] |= got[2]
                f.write(f"{(a + b) / 2:.4f} {wall:.4f} " + " ".join(values)
                        + (f" {(before + after) / 2:g}" if machine else "") + "\n")
                f.flush()
                if "-" not in values:
                    break
                retries += 1
            if values and all(v == "=" for v in values):
                break
            time.sleep(max(0.0, 0.2 - (boot() - t0)))
        if procs:
            procs.close()
        f.write(f"# retries {retries}\n")
        for label in roots:
            f.write(f"# names {label} " + " ".join(sorted(names[label])) + "\n")


class Truth:
    """A truth log read back: ticks of each label at any boot time, by linear interpolation between the passes
    that read its tree clean."""

    def __init__(self, path):
        self.times, self.wall, self.names, self.retries = [], [], {}, 0
        series = []
        for line in open(path):
            if line.startswith("# labels"):
                self.labels = line.split()[2:]
                series = [([], []) for _ in self.labels]
            elif line.startswith("# retries"):
                self.retries = int(line.split()[2])
            elif line.startswith("# names"):
                parts = line.split()
                self.names[parts[2]] = parts[3:]
            elif not line.startswith("#"):
                parts = line.split()
                t = float(parts[0])
                self.times.append(t)
                self.wall.append(float(parts[1]) - t)
                for (times, values), v in zip(series, parts[2:]):
                    if v == "-":
                        continue
                    if v == "=":
                        if not values:
                            continue
                        v = values[-1]
                    times.append(t)
                    values.append(float(v))
        self.series = dict(zip(self.labels, series))
        self.offset = sorted(self.wall)[len(self.wall) // 2]  # wall - boot

    def at(self, label, t):
        times, values = self.series[label]
        if not times:
            return 0
        i = bisect.bisect_left(times, t)
        if i <= 0:
            return values[0]
        if i >= len(times):
            return values[-1]
        t0, t1 = times[i - 1], times[i]
        v0, v1 = values[i - 1], values[i]
        return v0 + (v1 - v0) * (t - t0) / (t1 - t0)

    def seconds(self, label, a, b):
        """What the label's tree used from boot time a to b, in seconds."""
        return (self.at(label, b) - self.at(label, a)) / HZ

    def covers(self, a, b):
        return self.times and self.times[0] <= a and b <= self.times[-1]

    def clean(self):
        """How many passes read each label clean, least first: (count, label)."""
        return sorted((len(times), label) for label, (times, _) in self.series.items())

    def backwards(self):
        """How often a sum went down between two clean passes, and by how many ticks at most."""
        count, most = 0, 0
        for _, values in self.series.values():
            for p, c in zip(values, values[1:]):
                if c < p:
                    count, most = count + 1, max(most, p - c)
        return count, most


class Rusage:
    """Each program's own count: entries "<name> <pid> <ppid> <busy from> <end> <cpu s>" (rusage.log: a busy
    program's RUSAGE_SELF at its end), each process's time spread evenly over its busy seconds (it spins the
    whole while). Where a busy process had a cpuacct group of its own, its line goes on with "<group> <cpu s>
    <the group's usage s> <boot s>" read just after it moved in, and that group's usage read after its reap
    (ends.log) adds the rest, its end too (memory and files torn down after its line, which RUSAGE_SELF at its
    end cannot hold): its whole time, what its reaper's wait counts. Such a process's time is laid over its life by its
    own readings (procs.log, the tree count's readings of every member: under load a busy process does not run evenly),
    its start-up from its start to the move, its end just after its line. Programs without groups count, where a reaper
    counted their whole time: whole.* (a subreaper's or fork loop's RUSAGE_CHILDREN steps, in the same form) and times.*
    (a root shell's notes: bash's `times` before and after each child, its own time to itself); a whole entry takes the
    busy start of the busy program's own entry that ended within it (an idle lane's program sleeps first). A subreaper's
    entry for a process that ended before it ran its busy program
    (killed before its exec: a shell's name, most of whose processes others reaped) is left out: it is no
    count of that name. One of a busy program killed before it could write its line (its start-up, on a
    crowded machine) is that program's only count of it, and joins the lines' counts."""

    def __init__(self, work, offset=0.0):
        own, whole, grouped = (collections.defaultdict(list) for _ in range(3))
        # (pid, end) of each line, and the pid of each whole entry, to find the processes without a line
        lined, whole_pids = collections.defaultdict(list), collections.defaultdict(list)
        lines = collections.Counter()
        self.pids = []
        ends = {}
        if os.path.exists(f"{work}/ends.log"):
            for line in open(f"{work}/ends.log"):
                f = line.split()
                if len(f) == 2:
                    ends[f[0]] = int(f[1]) / 1e9
        readings = self.readings(f"{work}/procs.log")
        # (processes with their end, RUSAGE_SELF s at their ends, whole s) per name, for the report's check
        self.ends = collections.defaultdict(lambda: [0, 0.0, 0.0])
        path = f"{work}/rusage.log"
        if os.path.exists(path):
            for line in open(path):
                f = line.split()
                if len(f) not in (6, 10):
                    continue
                name, pid, busy, end, cpu = f[0], int(f[1]), float(f[3]), float(f[4]), float(f[5])
                lines[name] += 1
                self.pids.append((name, pid, int(f[2])))
                own[name].append((busy, end, cpu, None))
                lined[name].append((pid, end))
                if len(f) == 10 and f[6] in ends:
                    before, joined = float(f[7]), float(f[9])
                    total = before + ends[f[6]] - float(f[8])
                    counted = self.ends[name]
                    counted[0] += 1
                    counted[1] += cpu
                    counted[2] += total
                    grouped[name].append(self.curve(readings, pid, joined, before, end, cpu, total))
        for path in glob.glob(f"{work}/whole.*"):
            reaper = path.rsplit("/whole.", 1)[1]
            for line in open(path):
                f = line.split()
                if len(f) == 6 and (f[0] == reaper or f[0] in own):
                    whole[f[0]].append((float(f[3]), float(f[4]), float(f[5]), None))
                    whole_pids[f[0]].append(int(f[1]))
        for path in glob.glob(f"{work}/times.*"):
            for name, a, b, cpu in times_notes(path, offset):
                if name not in "+-" and cpu > 0:
                    whole[name].append((a, b, cpu, None))
        self.reaped = {name: sum(e[2] for e in entries) for name, entries in whole.items()}
        counts = {}
        self.kind = {}
        for name in set(own) | set(whole):
            if name in grouped and len(grouped[name]) == lines[name]:
                # A whole entry with no line of its process ending within it: killed before its line.
                unlined = [e for e, pid in zip(whole.get(name, ()), whole_pids.get(name, ()))
                           if not any(p == pid and e[0] <= end <= e[1] + 0.01 for p, end in lined[name])]
                counts[name], self.kind[name] = grouped[name] + unlined, "ended"
            elif name in whole:
                ends_ = sorted((e[1], e[0]) for e in own.get(name, ()))
                fixed = []
                for a, b, cpu, _ in whole[name]:
                    i = bisect.bisect_left(ends_, (a, 0.0))
                    if i < len(ends_) and ends_[i][0] <= b + 0.01:
                        a = max(a, min(ends_[i][1], b))
                    fixed.append((a, b, cpu, None))
                counts[name], self.kind[name] = fixed, "whole"
            else:
                counts[name], self.kind[name] = own[name], "own"
        self.index = {}
        for name, entries in counts.items():
            entries.sort(key=lambda e: e[:3])
            sums = [0.0]
            for e in entries:
                sums.append(sums[-1] + e[2])
            self.index[name] = (entries, [e[0] for e in entries], [e[1] for e in entries], sums)
        self.names = set(self.index)

    @staticmethod
    def readings(path):
        """{pid: [(start ticks, [(boot s, own s)])]} from procs.log."""
        out = collections.defaultdict(dict)
        if not os.path.exists(path):
            return {}
        for line in open(path):
            t, *members = line.split()
            t = float(t)
            for m in members:
                pid, start, ticks = m.split(":")
                out[int(pid)].setdefault(int(start), []).append((t, int(ticks) / HZ))
        return {pid: sorted(v.items()) for pid, v in out.items()}

    @staticmethod
    def curve(readings, pid, joined, before, end, cpu, total):
        """(start, end, total, points): a process's count over its life, from its start through its readings
        to its line at its end, then its end. Its start-up (exec, the move into its group: tens of ms on a
        crowded machine) runs from its start to the move, where a reading may well have met it: laid there
        by its readings, not at the move. Without a reading of it, its start-up stands at the move."""
        best = None
        for start, seen in readings.get(pid, ()):
            off = abs(start / HZ - joined)
            if off < 1.0 and (best is None or off < best[0]):
                best = (off, start / HZ, seen)
        born = best[1] if best and best[1] < joined else joined - 0.001
        points = [(born, 0.0)]
        if best:
            points += [(t, v) for t, v in best[2] if born < t < joined]
        points.append((joined, before))
        if best:
            points += [(t, v) for t, v in best[2] if joined < t < end]
        points += [(end, cpu), (end + 0.005, total)]
        # Readings go in whole clock ticks: never down, never past the whole.
        top, fixed = 0.0, []
        for t, v in points:
            top = min(max(top, v), total)
            fixed.append((t, top))
        return (fixed[0][0], fixed[-1][0], total, fixed)

    def one(self, name, a, b):
        entries, starts, ends, sums = self.index[name]
        # Entries of one name follow one another (a lane each, or threads' one process): those starting
        # before b, less those that ended by a, the two at the edges cut.
        hi = bisect.bisect_left(starts, b)
        lo = min(bisect.bisect_right(ends, a), hi)
        used = sums[hi] - sums[lo]
        for k in {lo, hi - 1} if hi > lo else ():
            start, end, cpu, points = entries[k]
            if points:
                inside = self.at(points, min(end, b)) - self.at(points, max(start, a))
                used -= cpu - max(inside, 0.0)
                continue
            inside = max(0.0, min(end, b) - max(start, a))
            used -= cpu - cpu * inside / max(end - start, 1e-6)
        return used

    @staticmethod
    def at(points, t):
        i = bisect.bisect_left(points, (t, -1.0))
        if i <= 0:
            return points[0][1]
        if i >= len(points):
            return points[-1][1]
        (t0, v0), (t1, v1) = points[i - 1], points[i]
        return v0 + (v1 - v0) * (t - t0) / max(t1 - t0, 1e-9)

    def seconds(self, names, a, b):
        return sum(self.one(n, a, b) for n in names if n in self.index)

    def below_parent(self, names):
        """(processes of these names with a lower pid than their parent's, all of them)"""
        these = [e for e in self.pids if e[0] in names]
        return sum(1 for e in these if e[1] < e[2]), len(these)


def times_notes(path, offset):
    """A root shell's notes as (program, from, to, seconds) in boot seconds: each child's whole time (the
    step of the children's line) and the shell's own (the step of its own line) between two notes."""
    def secs(field):
        m, s_ = field.rstrip("s").split("m")
        return int(m) * 60 + float(s_)

    notes, lines = [], open(path).read().split("\n")
    root = path.rsplit("/times.", 1)[1]
    for head, kids in zip(lines[0::2], lines[1::2]):
        h, k = head.split(), kids.split()
        if len(h) != 4 or len(k) != 2:
            break
        notes.append((h[0], float(h[1]) - offset, secs(h[2]) + secs(h[3]), secs(k[0]) + secs(k[1])))
    out = []
    for (_, t0, self0, kids0), (name, t1, self1, kids1) in zip(notes, notes[1:]):
        out.append((name, t0, t1, kids1 - kids0))
        out.append((root, t0, t1, self1 - self0))
    return out


# --------------------------------------------------------------------------------------------------- drivers


def stamp(out):
    # Read as it comes: Python's line iteration reads ahead and would stamp lines late.
    pending = b""
    with open(out, "w") as f:
        while True:
            chunk = os.read(0, 65536)
            if not chunk:
                break
            t = boot()
            *lines, pending = (pending + chunk).split(b"\n")
            for line in lines:
                f.write(f"{t:.4f} {line.decode(errors='replace')}\n")
            f.flush()


def runner():
    """Back to the usual priority where the driver runs before others (TREE_NICE), and as RUN_AS where set:
    setpriv keeps the environment (korv's home, the helper's socket)."""
    step = os.environ.get("TREE_NICE")
    prefix = ["nice", "-n", step] if step else []
    user = os.environ.get("RUN_AS")
    if not user:
        return prefix
    import pwd
    gid = pwd.getpwnam(user).pw_gid
    return prefix + ["setpriv", f"--reuid={user}", f"--regid={gid}", "--init-groups"]


def korv_env():
    home = os.environ.get("KORV_HOME")
    env = dict(os.environ)
    if home:
        env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
                   XDG_CACHE_HOME=f"{home}/cache", XDG_STATE_HOME=f"{home}/state",
                   XDG_RUNTIME_DIR=f"{home}/runtime", KORVISTA_HISTORY_DB=f"{home}/history.sqlite")
    return env


# A row of korv's table: the name fitted to 28 columns, then processes, CPU, memory, graphics, power, network.
TEXT_ROWS = 15  # korv's table shows the busiest 15 apps
TEXT_ROW = re.compile(r"^(.{28})\s*(\d+)\s+([\d.]+)\s*%")
UNPLACED = re.compile(r"processes that ended used ([\d.]+)\s*% of one core")
LOST = re.compile(r"records? of (\d+) process(?:es)? (?:was|were) lost")
# Any reason an answer gives for its ended time being estimated (lost records, a silent or restarted helper).
ESTIMATED = re.compile(r"is estimated|estimated for this reading")


def lost_records(text):
    m = LOST.search(text)
    return int(m.group(1)) if m else 0


def parse_text(text):
    """({name: cpu %}, unplaced %, the smallest row's cpu % when the table was cut at its rows, else 0)."""
    apps, unplaced, table, rows = {}, 0.0, False, []
    for line in text.splitlines():
        if line.startswith("APP "):
            table = True
            continue
        m = UNPLACED.search(line)
        if m:
            unplaced = float(m.group(1))
        if table:
            m = TEXT_ROW.match(line)
            if m:
                apps[m.group(1).strip()] = apps.get(m.group(1).strip(), 0) + float(m.group(3))
                rows.append(float(m.group(3)))
    return apps, unplaced, (min(rows) if len(rows) >= TEXT_ROWS else 0.0)


def korv_runs(out, seconds, korv):
    end = boot() + seconds
    env = korv_env()
    with open(out, "w") as f:
        kind = "text"
        while boot() < end:
            began = boot()
            args = [*runner(), korv] + (["--json"] if kind == "json" else [])
            done = subprocess.run(args, capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)
            ended = boot()
            record = {"kind": kind, "start": began, "end": ended, "status": done.returncode,
                      "lost": lost_records(done.stdout), "estimated": bool(ESTIMATED.search(done.stdout))}
            if kind == "json":
                try:
                    doc = json.loads(done.stdout)
                    apps = collections.Counter()
                    for app in doc["apps"]:
                        apps[app["name"]] += app["cpu"]
                    record.update(apps=apps, unplaced=None, shown=len(doc["apps"]))
                except (ValueError, KeyError) as e:
                    record.update(error=str(e))
            else:
                apps, unplaced, floor = parse_text(done.stdout)
                record.update(apps=apps, unplaced=unplaced, shown=len(apps), floor=floor)
            f.write(json.dumps(record) + "\n")
            f.flush()
            kind = "json" if kind == "text" else "text"


class Mcp:
    def __init__(self, korv):
        self.proc = subprocess.Popen([*runner(), korv, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=korv_env())
        self.next = 0
        self.started = boot()

    def ask(self, method, params=None):
        self.next += 1
        line = json.dumps({"jsonrpc": "2.0", "id": self.next, "method": method, "params": params or {}})
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline()
        if not reply:
            raise SystemExit("korv mcp ended early")
        return json.loads(reply)

    def top_apps(self):
        asked = boot()
        reply = self.ask("tools/call", {"name": "top_apps", "arguments": {"limit": 100, "include_system": True}})
        answered = boot()
        content = reply["result"]["content"]
        apps = collections.Counter()
        for app in json.loads(content[0]["text"]):
            apps[app["name"]] += app["cpu"]
        unplaced, lost, estimated = 0.0, 0, False
        for note in content[1:]:
            m = UNPLACED.search(note["text"])
            if m:
                unplaced = float(m.group(1))
            lost += lost_records(note["text"])
            estimated = estimated or bool(ESTIMATED.search(note["text"]))
        return {"asked": asked, "answered": answered, "apps": apps, "unplaced": unplaced, "shown": len(apps),
                "lost": lost, "estimated": estimated}

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def mcp_fresh(out, seconds, korv):
    end = boot() + seconds
    with open(out, "w") as f:
        while boot() < end:
            server = Mcp(korv)
            server.ask("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                      "clientInfo": {"name": "bench", "version": "1"}})
            answer = server.top_apps()
            # Its answer is the second reading's, taken just before it: the 2 s up to the answer.
            answer.update(start=server.started, window=[answer["answered"] - 2, answer["answered"]])
            server.close()
            f.write(json.dumps(answer) + "\n")
            f.flush()


def mcp_long(out, seconds, korv):
    server = Mcp(korv)
    server.ask("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "bench", "version": "1"}})
    initialized = boot()
    first = server.top_apps()
    # The server samples every 2 s on a fixed schedule from its second reading, which the first answer
    # waited for: reading k is 2k s after it. The server reads its first before it serves, so the answer to
    # initialize, asked at once, comes just after that reading's end (a quarter of a second allowed for a
    # crowded machine; never before the start), and the second starts 2 s after that end. It ends before
    # the first answer, which comes its reading, the answer's making and the pipe (a few hundred ms) after
    # the second's start: "second" holds both ends. Each question comes 0.5 s after the latest end, and is
    # compared with the 2 s up to that reading.
    t1 = first["answered"]
    second = [min(max(server.started, initialized - 0.25) + 2, t1), t1]
    first.update(window=[t1 - 2, t1], k=0, second=second)
    end = boot() + seconds
    with open(out, "w") as f:
        f.write(json.dumps(first) + "\n")
        k = 1
        while True:
            at = t1 + 2 * k + 0.5
            if at > end:
                break
            time.sleep(max(0.0, at - boot()))
            answer = server.top_apps()
            answer.update(window=[t1 + 2 * k - 2, t1 + 2 * k], k=k, second=second)
            f.write(json.dumps(answer) + "\n")
            f.flush()
            k += 1
    server.close()


# --------------------------------------------------------------------------------------------------- reports


def read_lanes(work):
    """[(label, shape, life ms, [program names])] from lanes.txt."""
    lanes = []
    for line in open(f"{work}/lanes.txt"):
        label, shape, life, *names = line.split()
        lanes.append((label, shape, int(life), names))
    return lanes


def app_totals_file(path):
    """(first reading, last reading, {id: cpu s}, unplaced s, ticks, machine busy s) of a stamped app_totals
    --ticks output."""
    ticks, apps, unplaced, first, last, busy = [], {}, 0.0, None, None, 0.0
    for line in open(path):
        t, kind, *rest = line.split()
        t = float(t)
        if kind == "each" and ticks:
            ticks[-1][13][rest[1]] = float(rest[0])
        elif kind == "tick":
            interval, machine, summed, lost, most = map(float, rest[:5])
            last = t
            outer = float(rest[6]) if len(rest) > 6 else machine
            # the whole machine's busy time (irq, softirq and steal too), the way the tick went (1 exact, 0
            # estimated, - without records) and the exit records missing in it
            whole = float(rest[7]) if len(rest) > 7 else machine
            exact = rest[8] if len(rest) > 8 else "-"
            missing = int(rest[9]) if len(rest) > 9 else 0
            own = float(rest[10]) if len(rest) > 10 else None  # the machine as the sampler read it
            # the window between the middles of the two readings (boot s), where the sampler gave them
            window = ((float(rest[11]) + float(rest[12])) / 2, (float(rest[13]) + float(rest[14])) / 2) \
                if len(rest) > 14 else None
            # the longer of the two readings' durations
            readings = tuple(map(float, rest[11:15])) if window else None
            ticks.append((t, interval, machine, summed, lost, most, rest[5], outer, whole, exact, missing, own,
                          window, {}, None, readings))
        elif kind == "app":
            apps[rest[2]] = float(rest[0])
        elif kind == "machine":
            busy, unplaced = float(rest[0]), float(rest[3])
    # The first reading, from the last and the intervals between: the last line is stamped as it comes.
    if ticks:
        first = last - sum(t[1] for t in ticks)
    return first, last, apps, unplaced, ticks, busy


def top_file(path):
    """[(frame time, {command: %CPU})] of a stamped `top -b` output, frames after the first."""
    frames = []
    for line in open(path):
        t, _, text = line.partition(" ")
        if text.startswith("top - "):
            frames.append((float(t), collections.Counter()))
            continue
        f = text.split()
        if frames and len(f) >= 12 and f[0].isdigit():
            try:
                frames[-1][1][" ".join(f[11:])] += float(f[8])
            except ValueError:
                pass
    return frames


def tick_summary(ticks):
    cores = os.cpu_count() or 1
    kinds = collections.Counter(t[9] for t in ticks)
    text = (f"{len(ticks)} ticks: {kinds.get('1', 0)} exact, {kinds.get('0', 0)} estimated, "
            f"{kinds.get('-', 0)} without records, {sum(t[10] for t in ticks)} exit records missing; apps' sum "
            f"above the machine (a clock tick per processor allowed), ticks and the most above (apps - machine):")
    for name, (count, most) in ticks_above(ticks, cores).items():
        text += f"\n    {name:<14}" + (f"{count:4d}  {most:+.3f} s" if most is not None else "   -")
    return text


def ratio(a, b):
    return f"{a / b:6.3f}" if b > 0 else "     -"


class Table:
    """Rows of (lane group, truth s, apps s) summed per shape x life, per shape and in all: the truth of the
    lane's whole tree against all its programs' apps, and the busy programs' own count against their apps."""

    def __init__(self, lanes):
        self.lanes = lanes
        self.sums = collections.defaultdict(lambda: [0.0, 0.0, 0.0, 0.0, 0.0])

    def add(self, label, truth, apps, hidden=0.0, own=0.0, own_apps=0.0):
        """hidden: at most what rows left out of a cut table held (korv's text shows its busiest rows)."""
        _, shape, life, _ = next(x for x in self.lanes if x[0] == label)
        for key in (f"{shape} {life / 1000:g} s", f"{shape} all", "all lanes"):
            for k, v in enumerate((truth, apps, hidden, own, own_apps)):
                self.sums[key][k] += v

    def print(self, title, note=""):
        print(f"\n{title}" + (f"  ({note})" if note else ""))
        cut = any(v[2] for v in self.sums.values())
        print(f"  {'lanes':<18}{'tree s':>9}{'apps s':>9}{'ratio':>8}{'busy own s':>12}{'its app s':>10}{'ratio':>8}"
              + (f"{'rows cut <= s':>15}{'ratio <=':>10}" if cut else ""))
        order = [f"{s} {life / 1000:g} s" for s in dict.fromkeys(x[1] for x in self.lanes)
                 for life in sorted({x[2] for x in self.lanes})]
        order += [f"{s} all" for s in dict.fromkeys(x[1] for x in self.lanes)] + ["all lanes"]
        worst = None
        for key in order:
            if key in self.sums:
                truth, apps, hidden, own, own_apps = self.sums[key]
                print(f"  {key:<18}{truth:9.2f}{apps:9.2f}  {ratio(apps, truth)}{own:12.2f}{own_apps:10.2f}  "
                      f"{ratio(own_apps, own)}"
                      + (f"{hidden:15.2f}    {ratio(apps + hidden, truth)}" if cut else ""))
                if key.endswith(" s") and own > 0 and (worst is None or abs(own_apps / own - 1) > abs(worst[1] - 1)):
                    worst = (key, own_apps / own)
        if worst:
            print(f"  farthest busy program from its own count: {worst[0]} {worst[1]:.3f}")


def lane_share(lanes, label, apps, by_id, only=None):
    """The lane's apps' figure in a mapping by id (tool:name) or by name (only: of these names)."""
    names = next(x[3] for x in lanes if x[0] == label)
    return sum(apps.get(f"tool:{n}" if by_id else n, 0) for n in names if only is None or n in only)


def busy_names(lanes, label, own):
    return {n for n in next(x[3] for x in lanes if x[0] == label) if n in own.names}


def add_lane(table, lanes, label, truth, own, a, b, apps, by_id, scale=1.0, hidden=0.0):
    """One lane's figures over boot seconds a to b into a table: its tree, its busy programs' own count."""
    busy = busy_names(lanes, label, own)
    table.add(label, truth.seconds(label, a, b), lane_share(lanes, label, apps, by_id) * scale, hidden,
              own.seconds(busy, a, b), lane_share(lanes, label, apps, by_id, busy) * scale)


def ticks_above(ticks, cores):
    """Ticks whose apps' sum is above the machine, a clock tick per processor of rounding allowed: {against:
    (count, the most above s)}. Against the machine as the sampler read it (what it keeps the apps within),
    user+nice+system from the start of the reading before to the end of this one (every process read in the
    two readings was read within it: above it is above the machine whatever the readings' timing), and the
    whole busy time between the ends of the two readings (a reading that took long can put the apps above
    it with nothing wrong)."""
    # The sampler keeps the apps within its machine plus a clock tick per processor; the lines' figures are
    # rounded to the millisecond.
    slack = cores / os.sysconf("SC_CLK_TCK") + 0.002
    out = {}
    for name, k in (("sampler's own", 11), ("outer", 7), ("end to end", 8)):
        these = [t for t in ticks if t[k] is not None]
        out[name] = (sum(1 for t in these if t[3] > t[k] + slack), max((t[3] - t[k] for t in these), default=None))
    return out


# Per answer: a program's app within this share of its own count, over answers whose count is at least
# ANSWER_FLOOR seconds (a smaller one is a few clock ticks, rounding aside).
WITHIN = 0.03
ANSWER_FLOOR = 0.05


class Answers:
    """Each answer's apps against the kernel's counts: per program with its own count, per lane's tree, and
    the apps' sum against the machine's busy time. Where a reading took long, each process was read somewhere
    within it, so an answer is held against a bracket of the count: an app_totals tick between its window
    from the end of the reading before to the start of its own and from the start of the one before to its
    own end; a korv run's or server's answer (a rate over its readings' 2 s) between the least and the most
    of any 2 s that fit between the earliest and the latest its readings can have been (a first answer's, a
    rate over any span from 2 s to all of that: its readings are 2 s and the first walk apart). Judged: the
    app over the bracket's near end where it falls outside, else 1. Per shape: how many were judged, how many
    within WITHIN, the median and farthest (and the first answers' farthest apart), the bracket's median
    width."""

    def __init__(self, lanes, truth, own):
        self.lanes, self.truth, self.own = lanes, truth, own
        self.programs = collections.defaultdict(list)  # shape -> [(judged, name, answer, first, width)]
        self.trees = collections.defaultdict(list)
        self.sums = []  # (apps' sum / machine with a tick per processor, answer)
        self.skipped = 0
        self.count = 0

    @staticmethod
    def bracket(count, inner=None, outer=None, slide=None, stretch=False):
        if slide is None:
            return count(*inner), count(*outer)
        lo, hi = slide
        # A first answer's rate is over each process's own two readings, which lie 2 s and the first
        # reading's walk apart (more on a crowded machine): with stretch, any span from 2 s to all of the
        # slide, its count as a rate over it times 2 s.
        lengths = [2.0] if not stretch or hi - lo <= 2 else [2 + (hi - lo - 2) * j / 8 for j in range(9)]
        seen = []
        for length in lengths:
            last = max(lo, hi - length)
            steps = max(1, min(60, int((last - lo) / 0.05)))
            seen += [count(lo + (last - lo) * i / steps, lo + (last - lo) * i / steps + length) * 2 / length
                     for i in range(steps + 1)]
        return min(seen), max(seen)

    @staticmethod
    def judged(app, low, high):
        if app < low:
            return app / low
        if app > high:
            return app / high if high > 0 else float("inf")
        return 1.0

    def add(self, k, apps, by_id, scale, first, inner=None, outer=None, slide=None, cut_at=None, whole_sum=None,
            machine=None, stretch=False):
        """apps: {id or name: figure}; scale turns a figure into seconds (over 2 s where slide); cut_at: the
        rows a cut list shows at most (a program missing from a full list is not judged); whole_sum: every
        app's seconds, beside machine: the machine's busy seconds over a span that holds both readings."""
        if whole_sum is not None and machine:
            cores = os.cpu_count() or 1
            self.sums.append((whole_sum / (machine + cores / HZ), k))
        self.count += 1
        full = cut_at is not None and len(apps) >= cut_at
        for label, shape, life, names in self.lanes:
            key = f"{shape} {life / 1000:g} s"
            whole = True
            for name in names:
                app = apps.get(f"tool:{name}" if by_id else name)
                if app is None and full:
                    whole = False
                if name not in self.own.names:
                    continue
                low, high = self.bracket(lambda a, b: self.own.one(name, a, b), inner, outer, slide, stretch)
                if low < ANSWER_FLOOR or (app is None and full):
                    self.skipped += 1
                    continue
                seconds = (app or 0) * scale
                off = seconds - low if seconds < low else seconds - high if seconds > high else 0.0
                self.programs[key].append((self.judged(seconds, low, high), name, k, first, high / low, off))
            low, high = self.bracket(lambda a, b: self.truth.seconds(label, a, b), inner, outer, slide, stretch)
            if whole and low >= ANSWER_FLOOR:
                self.trees[key].append((self.judged(lane_share(self.lanes, label, apps, by_id) * scale, low, high),
                                        label, k, first, high / low))

    def print(self, title):
        print(f"\n{title}: per answer, app / the kernel's count's bracket ({self.count} answers; {self.skipped} "
              f"program answers under {ANSWER_FLOOR} s or cut from the list not judged)")
        print(f"  {'lanes':<18}{'programs':>9}{'within 3 %':>11}{'median':>8}{'farthest':>10}  {'(program, answer)':<24}"
              f"{'first':>7}{'trees':>7}{'within 3 %':>11}{'median':>8}{'farthest':>10}{'bracket':>9}")
        order = [f"{s} {life / 1000:g} s" for s in dict.fromkeys(x[1] for x in self.lanes)
                 for life in sorted({x[2] for x in self.lanes if x[1] == s})]
        worst, everything = None, []

        def far(rows):
            return max(rows, key=lambda r: abs(r[0] - 1)) if rows else None

        def median(rows):
            return f"{sorted(r[0] for r in rows)[len(rows) // 2]:8.3f}" if rows else f"{'-':>8}"

        for key in order:
            rows, trees = self.programs.get(key, []), self.trees.get(key, [])
            if not rows and not trees:
                continue
            everything += rows
            w, firsts, t = far(rows), far([r for r in rows if r[3]]), far(trees)
            inside = sum(1 for r in rows if abs(r[0] - 1) <= WITHIN)
            tin = sum(1 for r in trees if abs(r[0] - 1) <= WITHIN)
            print(f"  {key:<18}{len(rows):9d}{inside:11d}{median(rows)}"
                  + (f"{w[0]:10.3f}  {f'{w[1]} #{w[2]}':<24}" if w else f"{'-':>10}  {'':<24}")
                  + (f"{firsts[0]:7.3f}" if firsts else f"{'-':>7}")
                  + f"{len(trees):7d}{tin:11d}{median(trees)}" + (f"{t[0]:10.3f}" if t else f"{'-':>10}")
                  + (f"{sorted(r[4] for r in rows)[len(rows) // 2]:9.2f}" if rows else f"{'-':>9}"))
        w = far(everything)
        if w:
            inside = sum(1 for r in everything if abs(r[0] - 1) <= WITHIN)
            print(f"  all programs: {inside} of {len(everything)} within 3 %; farthest {w[1]} {w[0]:.3f} "
                  f"(answer #{w[2]})")
            # The kernel's per-process figures count whole clock ticks, truncated: an answer between two
            # readings of a running process is within a tick of its time either way, and so is the count's
            # own curve, read the same way. A miss within two ticks is below what both can tell.
            ticks = [r for r in everything if abs(r[0] - 1) > WITHIN and abs(r[5]) > 2 / HZ]
            print(f"  of the rest, {len(ticks)} more than two clock ticks ({2000 / HZ:.0f} ms) off"
                  + (f"; farthest {max(ticks, key=lambda r: abs(r[5]))[1]} "
                     f"{max(ticks, key=lambda r: abs(r[5]))[5]:+.3f} s" if ticks else ""))
        if self.sums:
            most = max(self.sums)
            print(f"  apps' sum / (machine busy over a span holding both readings + a tick per processor): worst "
                  f"{most[0]:.3f} (answer #{most[1]}), "
                  f"{sum(1 for r in self.sums if r[0] > 1)} of {len(self.sums)} above 1")


def report(work):
    lanes = read_lanes(work)
    truth = Truth(f"{work}/truth.log")
    own = Rusage(work, truth.offset)
    back, most = truth.backwards()
    fewest = truth.clean()[0]
    print(f"kernel's count: {len(truth.times)} passes, {truth.retries} read again for a reap in the pass, "
          f"{back} steps back (at most {most} ticks); fewest clean passes {fewest[0]} ({fewest[1]})")
    # Each busy process's end, from its own group; where its reaper counted it too, the two side by side.
    if own.ends:
        ended, selfs, wholes = (sum(v[k] for v in own.ends.values()) for k in range(3))
        both = [(own.reaped[k], v[2]) for k, v in own.ends.items()
                if own.kind.get(k) == "ended" and k in own.reaped]
        print(f"busy processes' ends: {ended} of {len(own.pids)} counted through a group of their own, "
              f"{wholes - selfs:.2f} s beyond their {selfs:.2f} s at their end "
              f"({(wholes - selfs) / ended * 1000:.2f} ms a process)"
              + (f"; where their reapers counted them too: reapers {sum(b[0] for b in both):.2f} s, groups "
                 f"{sum(b[1] for b in both):.2f} s" if both else ""))
    else:
        print("busy processes' ends: not counted (no cpuacct group; a program reaped by a process that counts "
              "nothing has its time at its end, without its end)")
    below = [own.below_parent(busy_names(lanes, label, own)) for label, shape, *_ in lanes if shape == "pidwrap"]
    if below:
        print(f"pid-wrapped lanes: {sum(b[0] for b in below)} of {sum(b[1] for b in below)} busy children had a "
              f"lower pid than their parent")
    for label, shape, life, names in lanes:
        seen = set(truth.names.get(label, ())) - set(names)
        if seen:
            print(f"  {label}: its tree also ran {' '.join(sorted(seen))} (not among the lanes' apps)")

    if os.path.exists(f"{work}/apps.log"):
        first, last, apps, unplaced, ticks, _ = app_totals_file(f"{work}/apps.log")
        table = Table(lanes)
        span, note = apps, ""
        if len(ticks) > 1 and ticks[0][15] and ticks[-1][15]:
            # From the middle of the second reading to the middle of the last, the ticks between summed: the
            # first reading reads more and takes longest, and a stamp comes after its reading.
            first = (ticks[0][15][2] + ticks[0][15][3]) / 2
            last = (ticks[-1][15][2] + ticks[-1][15][3]) / 2
            span = collections.Counter()
            for t in ticks[1:]:
                span.update(t[13])
            note = ", from the second reading"
        for label, *_ in lanes:
            add_lane(table, lanes, label, truth, own, first, last, span, True)
        table.print("1. app_totals --interval 2 (the application's list)",
                    f"{last - first:.0f} s{note}; unplaced {unplaced:.2f} s")
        print("  " + tick_summary(ticks))
        ours = {f"tool:{n}" for x in lanes for n in x[3]}
        others = sorted(((v, k) for k, v in apps.items() if k not in ours), reverse=True)[:6]
        print("  busiest other apps: " + ", ".join(f"{k} {v:.1f} s" for v, k in others))
        if any(t[12] for t in ticks):
            per = Answers(lanes, truth, own)
            for k, t in enumerate(ticks):
                if t[12] and truth.covers(t[15][0], t[15][3]):
                    # t[15]: the two readings' start and end
                    per.add(k, t[13], True, 1.0, k == 0, inner=(t[15][1], t[15][2]), outer=(t[15][0], t[15][3]),
                            whole_sum=t[3], machine=t[7])
            per.print("1. app_totals, each tick (#0 the first)")

    if os.path.exists(f"{work}/history.rows"):
        history(work, lanes, truth, own)

    if os.path.exists(f"{work}/korv.jsonl"):
        runs = [json.loads(line) for line in open(f"{work}/korv.jsonl")]
        for kind in ("text", "json"):
            table, unplaced, count, shown, failed, lost, estimated = Table(lanes), 0.0, 0, [], 0, 0, 0
            per, per_runs = Answers(lanes, truth, own), []
            for run in runs:
                if run["kind"] != kind:
                    continue
                if run.get("status") or "apps" not in run:
                    failed += 1
                    continue
                a, b = run["end"] - 2, run["end"]
                if not truth.covers(a, b):
                    continue
                count += 1
                lost += 1 if run.get("lost") else 0
                estimated += 1 if run.get("estimated") else 0
                shown.append(sum(1 for x in lanes for n in x[3] if n in run["apps"]))
                for label, _, _, names in lanes:
                    hidden = sum(1 for n in names if n not in run["apps"]) * run.get("floor", 0) * 2 / 100
                    add_lane(table, lanes, label, truth, own, a, b, run["apps"], False, 2 / 100, hidden)
                if run["unplaced"] is not None:
                    unplaced += run["unplaced"] * 2 / 100
                # Both readings fell between korv's start and its end.
                machine = truth.seconds("machine", run["start"], b) if "machine" in truth.series else None
                per.add(len(per_runs), run["apps"], False, 2 / 100, True, slide=(run["start"], run["end"]),
                        cut_at=TEXT_ROWS if kind == "text" else None,
                        whole_sum=sum(run["apps"].values()) * 2 / 100 if kind == "json" else None, machine=machine,
                        stretch=True)
                per_runs.append(run)
            note = (f"{count} runs, lanes' rows shown {min(shown, default=0)}-{max(shown, default=0)}"
                    f"{f', {failed} failed' if failed else ''}; unplaced "
                    + (f"{unplaced:.2f} s" if kind == "text" else "not given")
                    + (f"; {lost} runs told of lost exit records, {estimated} estimated" if kind == "text" else ""))
            table.print(f"3. korv{' --json' if kind == 'json' else ''} (the 2 s before each exit)", note)
            per.print(f"3. korv{' --json' if kind == 'json' else ''}, each run (each a first answer)")

    for name, title in (("mcp-fresh", "4. korv mcp top_apps, a fresh server per answer"),
                        ("mcp-long", "4. korv mcp top_apps, one server, every 2 s")):
        path = f"{work}/{name}.jsonl"
        if not os.path.exists(path):
            continue
        table, unplaced, count, lost, estimated = Table(lanes), 0.0, 0, 0, 0
        per = Answers(lanes, truth, own)
        for number, answer in enumerate(map(json.loads, open(path))):
            a, b = answer["window"]
            if not truth.covers(a, b):
                continue
            # A fresh server's readings fell after its start; a long-lived one's reading k within 2k s after
            # the earliest and latest its second reading can have been, and before the answer (older logs: the
            # second after the question before, the first at most 2 s and a half before).
            if "start" in answer:
                lo = answer["start"]
            elif "second" in answer:
                lo = answer["second"][0] + 2 * answer["k"] - 2
            else:
                lo = answer["asked"] - 2.5 if "asked" in answer else a - 0.5
            # Both readings fell after lo (older logs: half a second before the window).
            machine = truth.seconds("machine", lo if "start" in answer or "second" in answer else a - 0.5,
                                    answer["answered"]) if "machine" in truth.series else None
            per.add(number, answer["apps"], False, 2 / 100, name == "mcp-fresh" or number == 0, cut_at=100,
                    slide=(lo, min(answer["answered"], answer["second"][1] + 2 * answer["k"])
                           if "second" in answer else answer["answered"]),
                    whole_sum=sum(answer["apps"].values()) * 2 / 100 if answer["shown"] < 100 else None,
                    machine=machine, stretch=name == "mcp-fresh")
            count += 1
            lost += 1 if answer.get("lost") else 0
            estimated += 1 if answer.get("estimated") else 0
            for label, *_ in lanes:
                add_lane(table, lanes, label, truth, own, a, b, answer["apps"], False, 2 / 100)
            unplaced += answer["unplaced"] * 2 / 100
        table.print(title, f"{count} answers, {lost} of them told of lost exit records, {estimated} estimated; "
                           f"unplaced {unplaced:.2f} s")
        per.print(title + (" (each a first answer)" if name == "mcp-fresh" else " (#0 the first)"))

    if os.path.exists(f"{work}/top.log"):
        frames = top_file(f"{work}/top.log")
        table = Table(lanes)
        a, b = frames[0][0], frames[-1][0]
        summed = collections.Counter()
        for f in frames[1:]:
            summed.update(f[1])
        for label, *_ in lanes:
            add_lane(table, lanes, label, truth, own, a, b, summed, False, 2 / 100)
        table.print("top -b -d 2, %CPU per command x 2 s", f"{len(frames) - 1} frames over {b - a:.0f} s")


def history(work, lanes, truth, own):
    """Surface 2: the apps table's windows. A window runs from the one before's end (the first from the first
    recorded reading: its minute row's end less its seconds) to its row's ts; cpu is its mean percent."""
    rows, minutes = [], []
    for line in open(f"{work}/history.rows"):
        kind, *rest = line.split("\t")
        if kind == "app":
            rows.append((int(rest[0]), rest[1], float(rest[2])))
        else:
            minutes.append((int(rest[0]), float(rest[1])))
    ends = sorted({ts for ts, _, _ in rows})
    if not ends or not minutes:
        print("\n2. History: no rows")
        return
    start = min(ts - secs for ts, secs in minutes)
    table_all = Table(lanes)
    print("\n2. History's apps rows, each whole 5-minute window (the last, cut short by the quit, left out)")
    for i, end in enumerate(ends):
        begin = ends[i - 1] if i else start
        a, b = begin - truth.offset, end - truth.offset
        if end - begin < 290 or not truth.covers(a, b):
            continue
        table = Table(lanes)
        for label, *_ in lanes:
            names = next(x[3] for x in lanes if x[0] == label)
            used = {app[5:]: cpu / 100 * (end - begin) for ts, app, cpu in rows
                    if ts == end and app.startswith("tool:") and app[5:] in names}
            for t in (table, table_all):
                add_lane(t, lanes, label, truth, own, a, b, used, False)
        table.print(f"  window {i + 1}: {end - begin:.0f} s to {time.strftime('%H:%M:%S', time.localtime(end))}")
    table_all.print("  whole windows together")


def build(work):
    """The build's figures: the unplaced share over the build against the machine's busy time, the worst tick
    of the apps' sum against the machine, the compiler's app beside top's and the kernel's count."""
    first, last, apps, unplaced, ticks, busy = app_totals_file(f"{work}/build-apps.log")
    truth = Truth(f"{work}/build-truth.log")
    machine = sum(t[2] for t in ticks)
    summed = sum(t[3] for t in ticks)
    # The kernel's count of every process over each tick's interval, up to the tick's line.
    def every(a, b):
        return truth.seconds("every", a, b) + truth.seconds("kernel", a, b)

    # Against the kernel's count only the ticks it covers: one before its first pass would be cut short.
    covered = [t for t in ticks if truth.covers(t[0] - t[1], t[0])]
    counted = sum(every(t[0] - t[1], t[0]) for t in covered)
    summed_covered = sum(t[3] for t in covered)
    machine_covered = sum(t[2] for t in covered)
    print(f"build: {len(ticks)} ticks over {last - first:.0f} s, {len(covered)} of them within the kernel's count")
    print(f"  machine busy (/proc/stat)  {busy:10.2f} s, of which user+nice+system {machine:.2f} s")
    print(f"  apps' sum                  {summed:10.2f} s  ({summed / machine * 100:.2f} % of user+nice+system)")
    print(f"  every process (kernel)     {counted:10.2f} s  ({counted / machine_covered * 100:.2f} % of user+nice+system)"
          f" over the ticks it covers, the apps' sum {summed_covered:.2f} s ({summed_covered / counted * 100:.2f} %)")
    print(f"  unplaced                   {unplaced:10.2f} s  ({unplaced / busy * 100:.2f} % of the busy time)")
    print("  " + tick_summary(ticks))
    # Per tick, apps' sum less: the machine between the ends of two readings (what the application sets
    # beside it), the machine from the start of the one before to the end of this one (every read falls
    # within: above it is no reading's spread), and the kernel's count of every process over the interval.
    against = (("user+nice+system, end to end", lambda t: t[2]),
               ("user+nice+system, start of the reading before to end", lambda t: t[7]),
               ("every process (kernel), the interval up to the line", lambda t: every(t[0] - t[1], t[0])))
    print(f"  per tick, apps' sum less {'median':>39}{'99th':>8}{'worst':>8}  s   the worst tick")
    for k, (name, of) in enumerate(against):
        these = covered if k == 2 else ticks
        diffs = sorted(t[3] - of(t) for t in these)
        w = max(these, key=lambda t: t[3] - of(t))
        print(f"    {name:<54}{diffs[len(diffs) // 2]:+8.3f}{diffs[min(len(diffs) - 1, len(diffs) * 99 // 100)]:+8.3f}"
              f"{diffs[-1]:+8.3f}   apps {w[3]:.3f} s over {w[1]:.3f} s, busiest {w[6]} {w[5]:.3f} s")
    frames = top_file(f"{work}/build-top.log")
    top_cc1 = sum(f[1].get("cc1plus", 0) for f in frames[1:]) * 2 / 100
    a, b = frames[0][0], frames[-1][0]
    label = "build"
    print(f"  tool:cc1plus (app_totals)  {apps.get('tool:cc1plus', 0):10.2f} s over {last - first:.0f} s")
    print(f"  top's cc1plus              {top_cc1:10.2f} s over {b - a:.0f} s")
    print(f"  the build's tree (kernel)  {truth.seconds(label, first, last):10.2f} s over the sampler's span, "
          f"{truth.seconds(label, truth.times[0], truth.times[-1]):.2f} s in all")
    ours = set(truth.names.get(label, ()))
    mine = sum(v for k, v in apps.items() if k.startswith("tool:") and k[5:] in ours)
    print(f"  the apps of the programs the build ran ({len(ours)}): {mine:.2f} s")
    for k, v in sorted(apps.items(), key=lambda kv: -kv[1])[:12]:
        print(f"    {k:<40}{v:10.2f} s")


def main():
    command, *args = sys.argv[1:]
    if command == "sample":
        sample(args[0], args[1:])
    elif command == "stamp":
        stamp(args[0])
    elif command == "korv":
        korv_runs(args[0], float(args[1]), args[2])
    elif command == "mcp-fresh":
        mcp_fresh(args[0], float(args[1]), args[2])
    elif command == "mcp-long":
        mcp_long(args[0], float(args[1]), args[2])
    elif command == "report":
        report(args[0])
    elif command == "build":
        build(args[0])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
