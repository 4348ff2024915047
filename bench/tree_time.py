#!/usr/bin/env python3
"""The kernel's count of what process trees used, and drivers that ask the apps' figures over the same seconds.
Used by bench/ended-time-vs-kernel.sh; each subcommand writes or reads files in its work folder.

    tree_time.py sample OUT LABEL=PID ...   every 0.2 s until every root has ended or SIGTERM: per root, the
                                            sum over it and its live descendants of utime + stime + cutime +
                                            cstime (clock ticks); one line a pass: "<boot s> <wall s> <sums>",
                                            a sum "-" where a reap fell in the pass, "=" once the root ended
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


def tree_pass(roots):
    """{label: (sum of ticks, member count, names) or None} for the roots alive; None for a label whose tree
    met a reap during the pass."""
    procs = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            s = read_stat(name)
            if s:
                procs[int(name)] = s
    children = collections.defaultdict(list)
    for pid, s in procs.items():
        children[s[1]].append(pid)
    sums, members = {}, {}
    for label, (root, start) in roots.items():
        if root not in procs or procs[root][2] != start:
            continue
        seen, todo = [], [root]
        while todo:
            pid = todo.pop()
            seen.append(pid)
            todo.extend(children.get(pid, ()))
        sums[label] = (sum(procs[p][3] + procs[p][4] for p in seen), len(seen), {procs[p][0] for p in seen})
        members[label] = seen
    # A reaper's children's time that moved since it was read: a member ended and was reaped meanwhile, and
    # the label's sum may hold its time twice or not at all. The whole machine (the trees of pid 1 and 2)
    # too: a reap there would move a finished make's or shell's whole children's time out of the count or
    # into it twice, seconds in one pass.
    for label, seen in members.items():
        for pid in seen:
            again = read_stat(pid)
            if again is None or again[4] != procs[pid][4]:
                if pid == roots[label][0] and again is None:
                    continue  # the root itself ended: its last sum stands
                sums[label] = None
                break
    return sums


def sample(out, specs):
    roots = {}
    for spec in specs:
        label, pid = spec.split("=")
        s = read_stat(pid)
        if s:
            roots[label] = (int(pid), s[2])
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    names = {label: set() for label in roots}
    retries = 0
    with open(out, "w") as f:
        f.write("# labels " + " ".join(roots) + "\n")
        while not stop:
            t0 = boot()
            # Each pass its own line: a label met by a reap is "-" in it and read again at once (20 times at
            # most), the others stand at that pass's time.
            for attempt in range(20):
                a = boot()
                sums = tree_pass(roots)
                b = boot()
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
                f.write(f"{(a + b) / 2:.4f} {wall:.4f} " + " ".join(values) + "\n")
                f.flush()
                if "-" not in values:
                    break
                retries += 1
            if all(v == "=" for v in values):
                break
            time.sleep(max(0.0, 0.2 - (boot() - t0)))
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
                    values.append(int(v))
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
    """The busy programs' own count: rusage.log's lines "<name> <pid> <ppid> <busy from> <end> <cpu s>", each
    process's time spread evenly over its busy seconds (it spins the whole while)."""

    def __init__(self, path):
        self.entries = []
        if os.path.exists(path):
            for line in open(path):
                f = line.split()
                if len(f) == 6:
                    self.entries.append((f[0], int(f[1]), int(f[2]), float(f[3]), float(f[4]), float(f[5])))
        self.names = {e[0] for e in self.entries}

    def seconds(self, names, a, b):
        used = 0.0
        for name, _, _, start, end, cpu in self.entries:
            if name in names and end > a and start < b:
                used += cpu * (min(end, b) - max(start, a)) / max(end - start, 1e-6)
        return used

    def below_parent(self, names):
        """(processes of these names with a lower pid than their parent's, all of them)"""
        these = [e for e in self.entries if e[0] in names]
        return sum(1 for e in these if e[1] < e[2]), len(these)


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
    user = os.environ.get("RUN_AS")
    return ["runuser", "-u", user, "--"] if user else []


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
                      "lost": lost_records(done.stdout)}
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
        reply = self.ask("tools/call", {"name": "top_apps", "arguments": {"limit": 100, "include_system": True}})
        answered = boot()
        content = reply["result"]["content"]
        apps = collections.Counter()
        for app in json.loads(content[0]["text"]):
            apps[app["name"]] += app["cpu"]
        unplaced, lost = 0.0, 0
        for note in content[1:]:
            m = UNPLACED.search(note["text"])
            if m:
                unplaced = float(m.group(1))
            lost += lost_records(note["text"])
        return {"answered": answered, "apps": apps, "unplaced": unplaced, "shown": len(apps), "lost": lost}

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
    first = server.top_apps()
    # The server samples every 2 s on a fixed schedule from its second reading, which the first answer
    # waited for: reading k is at about first + 2k. Each question comes 0.5 s after a reading, and is
    # compared with the 2 s up to that reading.
    t1 = first["answered"]
    first.update(window=[t1 - 2, t1], k=0)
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
            answer.update(window=[t1 + 2 * k - 2, t1 + 2 * k], k=k)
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
        if kind == "tick":
            interval, machine, summed, lost, most = map(float, rest[:5])
            last = t
            outer = float(rest[6]) if len(rest) > 6 else machine
            # the whole machine's busy time (irq, softirq and steal too), the way the tick went (1 exact, 0
            # estimated, - without records) and the exit records missing in it
            whole = float(rest[7]) if len(rest) > 7 else machine
            exact = rest[8] if len(rest) > 8 else "-"
            missing = int(rest[9]) if len(rest) > 9 else 0
            own = float(rest[10]) if len(rest) > 10 else None  # the machine as the sampler read it
            ticks.append((t, interval, machine, summed, lost, most, rest[5], outer, whole, exact, missing, own))
        elif kind == "app":
            apps[rest[2]] = float(rest[0])
        elif kind == "machine":
            busy, unplaced = float(rest[0]), float(rest[3])
    # The first reading, from the last and the intervals between: the last line is stamped as it comes.
    if ticks:
        first = last - sum(t[1] for t in ticks)
    return first, last, apps, unplaced, ticks, busy


def tick_apps(path):
    """[(tick time, interval, at the machine bound, {name: cpu s})] of a stamped app_totals --ticks --apps-of
    output: the lanes' apps tick by tick. At the bound: the apps' sum reached what the sampler read of the
    machine, where the ended processes' time gives way first."""
    out = []
    for line in open(path):
        t, kind, *rest = line.split()
        if kind == "tick":
            own = float(rest[10]) if len(rest) > 10 else None
            out.append((float(t), float(rest[0]), own is not None and float(rest[2]) > own - 0.05, {}))
        elif kind == "tick-app" and out and rest[2].startswith("tool:"):
            out[-1][3][rest[2][5:]] = float(rest[0])
    return out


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


def report(work):
    lanes = read_lanes(work)
    truth = Truth(f"{work}/truth.log")
    own = Rusage(f"{work}/rusage.log")
    back, most = truth.backwards()
    fewest = truth.clean()[0]
    print(f"kernel's count: {len(truth.times)} passes, {truth.retries} read again for a reap in the pass, "
          f"{back} steps back (at most {most} ticks); fewest clean passes {fewest[0]} ({fewest[1]})")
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
        for label, *_ in lanes:
            add_lane(table, lanes, label, truth, own, first, last, apps, True)
        table.print("1. app_totals --interval 2 (the application's list)",
                    f"{last - first:.0f} s; unplaced {unplaced:.2f} s")
        print("  " + tick_summary(ticks))
        ours = {f"tool:{n}" for x in lanes for n in x[3]}
        others = sorted(((v, k) for k, v in apps.items() if k not in ours), reverse=True)[:6]
        print("  busiest other apps: " + ", ".join(f"{k} {v:.1f} s" for v, k in others))
        per_tick = [t for t in tick_apps(f"{work}/apps.log") if truth.covers(t[0] - t[1], t[0])]
        if any(t[3] for t in per_tick):
            for bound in (False, True):
                these = [t for t in per_tick if t[2] == bound]
                table = Table(lanes)
                for t, interval, _, used in these:
                    for label, *_ in lanes:
                        add_lane(table, lanes, label, truth, own, t - interval, t, used, False)
                table.print(f"1{'b' if bound else 'a'}. the same, ticks {'at' if bound else 'below'} the machine "
                            "bound", f"{len(these)} ticks")

    if os.path.exists(f"{work}/history.rows"):
        history(work, lanes, truth, own)

    if os.path.exists(f"{work}/korv.jsonl"):
        runs = [json.loads(line) for line in open(f"{work}/korv.jsonl")]
        for kind in ("text", "json"):
            table, unplaced, count, shown, failed, lost = Table(lanes), 0.0, 0, [], 0, 0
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
                shown.append(sum(1 for x in lanes for n in x[3] if n in run["apps"]))
                for label, _, _, names in lanes:
                    hidden = sum(1 for n in names if n not in run["apps"]) * run.get("floor", 0) * 2 / 100
                    add_lane(table, lanes, label, truth, own, a, b, run["apps"], False, 2 / 100, hidden)
                if run["unplaced"] is not None:
                    unplaced += run["unplaced"] * 2 / 100
            note = (f"{count} runs, lanes' rows shown {min(shown, default=0)}-{max(shown, default=0)}"
                    f"{f', {failed} failed' if failed else ''}; unplaced "
                    + (f"{unplaced:.2f} s" if kind == "text" else "not given")
                    + (f"; {lost} runs told of lost exit records" if kind == "text" else ""))
            table.print(f"3. korv{' --json' if kind == 'json' else ''} (the 2 s before each exit)", note)

    for name, title in (("mcp-fresh", "4. korv mcp top_apps, a fresh server per answer"),
                        ("mcp-long", "4. korv mcp top_apps, one server, every 2 s")):
        path = f"{work}/{name}.jsonl"
        if not os.path.exists(path):
            continue
        table, unplaced, count, lost = Table(lanes), 0.0, 0, 0
        for answer in map(json.loads, open(path)):
            a, b = answer["window"]
            if not truth.covers(a, b):
                continue
            count += 1
            lost += 1 if answer.get("lost") else 0
            for label, *_ in lanes:
                add_lane(table, lanes, label, truth, own, a, b, answer["apps"], False, 2 / 100)
            unplaced += answer["unplaced"] * 2 / 100
        table.print(title, f"{count} answers, {lost} of them told of lost exit records; unplaced {unplaced:.2f} s")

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
