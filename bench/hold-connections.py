#!/usr/bin/env python3
"""Holds N loopback TCP connection pairs (2 N sockets) in one process until it is ended, then runs nothing else.

    bench/hold-connections.py N [--external]

Prints "ready <pid>" once every pair is connected. The pairs connect 127.0.0.1 to a listener on a free port of
127.0.0.1; with --external the listener is on this machine's first non-loopback address (the traffic still never
leaves it), so the sockets are not loopback ones. At most 20,000 pairs.
"""
import os
import resource
import socket
import struct
import sys


def main():
    n = min(int(sys.argv[1]), 20000)
    external = "--external" in sys.argv[2:]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 2 * n + 64)), hard))
    host = "127.0.0.1"
    if external:
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.connect(("192.0.2.1", 9))  # no packet is sent: this only picks the outgoing address
        host = probe.getsockname()[0]
        probe.close()
    listener = socket.socket()
    listener.bind((host, 0))
    listener.listen(1024)
    port = listener.getsockname()[1]
    held = []
    for _ in range(n):
        c = socket.create_connection((host, port))
        a, _ = listener.accept()
        held.extend((c, a))
    listener.close()
    print("ready", os.getpid(), host, flush=True)
    sys.stdin.read()  # until the caller closes our input or ends us
    # Closed with a reset, so no connection waits after close: 10,000 of those would expire over the next
    # minute in the kernel's timers, whose time is charged to whatever runs then (the next measurement).
    linger = struct.pack("ii", 1, 0)
    for s in held:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
        s.close()


if __name__ == "__main__":
    main()
