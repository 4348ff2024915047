#!/usr/bin/env python3
"""The helper program under two allowed users and a stranger: whether one user's flood keeps the other waiting,
and what a storm of refused connections costs the helper. Needs root (the users are switched to).

    bench/helper-fairness.py HELPER fair [--flooders N] [--asks N] [--pids N] [--flood KIND]
    bench/helper-fairness.py HELPER storm [--strangers N] [--seconds S]

fair: N processes of one allowed user send 5,000-pid requests without pause, each on its connection; another
allowed user then asks --asks times (default 80) on one kept connection, as the application does, 0.1 s apart.
Printed: how many of its answers came within the application's limit (0.5 s from the request to the last
byte of the reply), the slowest of those, the median of all, and the load average. --flood sends other frames
in place of the flooders' requests, each on a new connection as the helper drops it: "deep" 128 KB of nested
arrays, "deep-valid" a 120 KB request that is valid JSON with a 60,000-deep array beside its pids, "deep-fit"
the same at 60,000 bytes (within the size of the largest request).

--busy N adds N busy loops for the run, and --cpus pins the helper, the users and the loops to those
processors (e.g. --busy 15 --cpus 0-7 for a load of 15 on eight).

storm: N processes of a user who is not allowed connect, send a request and close, without pause, for S
seconds. Printed: the helper's processor time (user + system) as a share of one processor, the connections
made, and the helper's processor time per connection.

The requests list the machine's live pids, repeated to fill them (as a flood would), or with --distinct each
pid once (the live ones, then pids no process has); --pids sets how many are listed (default 5,000). Run on a loaded machine to see what a user sees there: e.g. with busy loops on every
processor beside it.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

FLOODER, ASKER, STRANGER = 65533, 65534, 65532
LIMIT = 0.5


def frame(body):
    return struct.pack(">I", len(body)) + body


def read_exact(s, n, deadline):
    out = bytearray()
    while len(out) < n:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError
        s.settimeout(left)
        chunk = s.recv(min(1 << 20, n - len(out)))
        if not chunk:
            raise ConnectionError("closed")
        out += chunk
    return bytes(out)


def ask(s, request, timeout):
    deadline = time.monotonic() + timeout
    s.settimeout(timeout)
    s.sendall(frame(request))
    n = struct.unpack(">I", read_exact(s, 4, deadline))[0]
    return read_exact(s, n, deadline)


def become(uid):
    os.setgroups([])
    os.setresgid(65534, 65534, 65534)
    os.setresuid(uid, uid, uid)


def usage_request(count, distinct):
    live = sorted(int(p) for p in os.listdir("/proc") if p.isdigit())
    if distinct:  # each pid once: the live ones, then pids no process has
        taken = set(live)
        pids = live + [p for p in range(1, count + len(live) + 1) if p not in taken]
        pids = pids[:count]
    else:
        pids = (live * (count // len(live) + 1))[:count]
    return json.dumps({"op": "usage", "pids": pids}).encode()


def flood_frame(kind, request):
    if kind == "deep":
        return b"[" * 65536 + b"]" * 65536
    if kind in ("deep-valid", "deep-fit"):
        depth = 60000 if kind == "deep-valid" else 29980
        return b'{"op":"usage","pids":[1],"x":' + b"[" * depth + b"]" * depth + b"}"
    return request


def processor_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fork_as(uid, work):
    pid = os.fork()
    if pid == 0:
        try:
            become(uid)
            work()
        finally:
            os._exit(0)
    return pid


def fair(sock, args):
    request = usage_request(args.pids, args.distinct)

    flooding = flood_frame(args.flood, request)

    def flood():
        while True:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(sock)
                while True:
                    ask(s, flooding, 60)
            except OSError:
                if flooding is request:
                    time.sleep(0.01)
            finally:
                s.close()

    children = [fork_as(FLOODER, flood) for _ in range(args.flooders)]
    time.sleep(1)
    r, w = os.pipe()

    def asker():
        times, s = [], None
        for _ in range(args.asks):
            start = time.monotonic()
            try:
                if s is None:
                    # As the application connects: blocking, so a full backlog is waited on up to the limit (a
                    # socket with a time-out would fail at once there).
                    s = socket.socket(socket.AF_UNIX)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", 0, int(LIMIT * 1e6)))
                    s.connect(sock)
                reply = ask(s, request, LIMIT - (time.monotonic() - start))
                took = time.monotonic() - start
                times.append(took if json.loads(reply) else None)
            except (OSError, TimeoutError, ValueError):
                times.append(None)
                s = None  # as the application does: the late answer is never read as the next one
            time.sleep(0.1)
        os.write(w, json.dumps(times).encode())

    children.append(fork_as(ASKER, asker))
    os.close(w)
    with os.fdopen(r, "rb") as f:
        times = json.loads(f.read() or b"[]")
    answered = sorted(t for t in times if t is not None and t < LIMIT)
    everything = sorted(t if t is not None else float("inf") for t in times)
    print(f"answered within {LIMIT} s: {len(answered)} of {len(times)}; "
          f"slowest of those {answered[-1] if answered else float('nan'):.3f} s; "
          f"median {everything[len(everything) // 2] if everything else float('nan'):.3f} s; "
          f"load {os.getloadavg()[0]:.1f}")
    return children


def storm(sock, args, helper):
    r, w = os.pipe()

    def stranger():
        made, end = 0, time.monotonic() + args.seconds + 1
        while time.monotonic() < end:
            s = socket.socket(socket.AF_UNIX)
            try:
                s.connect(sock)
                made += 1
                s.send(frame(b'{"op":"version"}'))
            except OSError:
                pass
            s.close()
        os.write(w, struct.pack("I", made))

    children = [fork_as(STRANGER, stranger) for _ in range(args.strangers)]
    os.close(w)
    time.sleep(0.5)
    before, start = processor_seconds(helper.pid), time.monotonic()
    time.sleep(args.seconds)
    used, elapsed = processor_seconds(helper.pid) - before, time.monotonic() - start
    with os.fdopen(r, "rb") as f:
        counts = f.read()
    made = sum(struct.unpack("I", counts[i:i + 4])[0] for i in range(0, len(counts), 4))
    # The strangers ran half a second longer on each side of the measured time.
    made_in = made * elapsed / (args.seconds + 1)
    print(f"helper processor use during the storm: {100 * used / elapsed:.0f} % of a processor; "
          f"{made_in / elapsed:.0f} connections a second; "
          f"{1e6 * used / max(made_in, 1):.1f} us of helper time each; load {os.getloadavg()[0]:.1f}")
    return children


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper")
    parser.add_argument("what", choices=["fair", "storm"])
    parser.add_argument("--flooders", type=int, default=8)
    parser.add_argument("--asks", type=int, default=80)
    parser.add_argument("--pids", type=int, default=5000)
    parser.add_argument("--distinct", action="store_true")
    parser.add_argument("--strangers", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--flood", choices=["usage", "deep", "deep-valid", "deep-fit"], default="usage")
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--cpus", default="")
    args = parser.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("needs root, to ask as other users")
    if args.cpus:
        cpus = set()
        for part in args.cpus.split(","):
            low, _, high = part.partition("-")
            cpus.update(range(int(low), int(high or low) + 1))
        os.sched_setaffinity(0, cpus)  # the helper, the users and the loops inherit it
    busy = []
    for _ in range(args.busy):
        pid = os.fork()
        if pid == 0:
            while True:
                pass
        busy.append(pid)
    folder = tempfile.mkdtemp(prefix="korvista-helper-fairness-")
    os.chmod(folder, 0o755)
    sock, allow = os.path.join(folder, "helper.sock"), os.path.join(folder, "helper.allow")
    with open(allow, "w") as f:
        f.write(f"{FLOODER}\n{ASKER}\n")
    helper = subprocess.Popen([args.helper, "--socket", sock, "--allow", allow])
    children = []
    try:
        for _ in range(400):
            try:
                with socket.socket(socket.AF_UNIX) as probe:
                    probe.connect(sock)
                break
            except OSError:
                time.sleep(0.01)
        children = fair(sock, args) if args.what == "fair" else storm(sock, args, helper)
    finally:
        for pid in children + busy:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in children + busy:
            os.waitpid(pid, 0)
        helper.terminate()
        helper.wait()
        shutil.rmtree(folder, ignore_errors=True)


main()
