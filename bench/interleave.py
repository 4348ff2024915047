#!/usr/bin/env python3
"""Times commands side by side in interleaved rounds, so that a machine whose load changes treats them alike.

    bench/interleave.py [options] name=command [name=command ...]

Each round runs every command (--runs times each, the round's figure being their median), starting each round
with the next command in turn. Printed: every round's figures with the load average at its start, then the
minimum, median and maximum over the rounds of each command's wall time, processor time (user + system of
the command and the children it waited for) and peak memory, and of its ratio to the first command in the
same round.

Options:
    --rounds N     rounds (default 3)
    --runs N       timed runs of each command per round (default 3)
    --warmup N     untimed runs of each command before the first round (default 1)
    --cpus LIST    run the commands on these processors only, e.g. 2-7
    --out DIR      where each command's standard output and error go (default: a temporary folder); the
                   commands write to real files there, the output of the last run of each is kept
    --check NAME=REGEX  fail when the last output of NAME does not match REGEX (may repeat)

Commands are split like a shell would split them but run without one.
"""
import argparse
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            cpus.update(range(int(a), int(b) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


def run_once(argv, out_dir, name, cpus):
    stdout = open(os.path.join(out_dir, name + ".out"), "wb")
    stderr = open(os.path.join(out_dir, name + ".err"), "wb")
    pre = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL, preexec_fn=pre)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    stdout.close()
    stderr.close()
    if child.returncode != 0:
        sys.exit("%s failed with status %d (see %s)" % (name, child.returncode, out_dir))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def spread(values, unit_format):
    return "%s / %s / %s" % tuple(unit_format % v for v in (min(values), statistics.median(values), max(values)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--cpus")
    parser.add_argument("--out")
    parser.add_argument("--check", action="append", default=[])
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()

    commands = []
    for item in args.commands:
        name, _, command = item.partition("=")
        if not command:
            sys.exit("not name=command: " + item)
        commands.append((name, shlex.split(command)))
    names = [n for n, _ in commands]
    cpus = cpu_list(args.cpus) if args.cpus else None
    out_dir = args.out or tempfile.mkdtemp(prefix="interleave-")
    os.makedirs(out_dir, exist_ok=True)

    for _ in range(args.warmup):
        for name, argv in commands:
            run_once(argv, out_dir, name, cpus)

    figures = {n: {"wall": [], "cpu": [], "rss": []} for n in names}
    ratios = {n: {"wall": [], "cpu": []} for n in names[1:]}
    for r in range(args.rounds):
        load = open("/proc/loadavg").read().split()[:3]
        order = commands[r % len(commands):] + commands[: r % len(commands)]
        this = {}
        for name, argv in order:
            runs = [run_once(argv, out_dir, name, cpus) for _ in range(args.runs)]
            this[name] = tuple(statistics.median(x[i] for x in runs) for i in range(3))
        parts = []
        for name in names:
            wall, cpu, rss = this[name]
            figures[name]["wall"].append(wall)
            figures[name]["cpu"].append(cpu)
            figures[name]["rss"].append(rss)
            parts.append("%s %.3f s (cpu %.3f s)" % (name, wall, cpu))
        for name in names[1:]:
            ratios[name]["wall"].append(this[names[0]][0] / this[name][0])
            ratios[name]["cpu"].append(this[names[0]][1] / this[name][1])
        print("round %d, load %s: %s" % (r + 1, " ".join(load), ", ".join(parts)), flush=True)

    width = max(len(n) for n in names)
    print("%-*s  %-27s  %-27s  %s" % (width, "", "wall s min / median / max", "cpu s min / median / max",
                                      "peak MB min / median / max"))
    for name in names:
        f = figures[name]
        print("%-*s  %-27s  %-27s  %s" % (width, name, spread(f["wall"], "%.3f"), spread(f["cpu"], "%.3f"),
                                          spread(f["rss"], "%.1f")))
    for name in names[1:]:
        print("%s ÷ %s: wall %s, cpu %s" % (names[0], name, spread(ratios[name]["wall"], "%.2f"),
                                           spread(ratios[name]["cpu"], "%.2f")))

    status = 0
    for check in args.check:
        name, _, pattern = check.partition("=")
        text = open(os.path.join(out_dir, name + ".out"), errors="replace").read()
        if not re.search(pattern, text, re.M):
            print("FAIL  %s's output does not match %s" % (name, pattern))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
