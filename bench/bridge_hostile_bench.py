#!/usr/bin/env python3
# bench-targets: bridge_server_bench
"""The bridge listener under clients that try to hold it, each figure beside the same measure taken idle
in the same run:

1. 300 slow clients, each sending one byte of a head every 5 s (and coming back when closed), for 40 s,
   while GET /health is probed every 250 ms: the slowest probe (target: every probe within 100 ms).
2. 256 connections holding a head just under the cap (64 KiB - 1, never ended): the listener's resident
   memory with them (target: less than 100 MB more than without).
3. Heads of 25 MiB (one-byte header lines, sent whole at full speed, one after the other) for 10 s while
   /health is probed every 20 ms: the probes' p99 (target: within 2x of idle), and how much the client
   had sent when the refusal came back (the server stops at 64 KiB; the rest is the sockets' buffers).

Usage: bridge_hostile_bench.py --build <release build folder> | <path to bridge_server_bench>
"""
import os
import selectors
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_bench_support import HEALTH, Bridge, exchange, helper_path, percentile  # noqa: E402

HEAD_CAP = 64 * 1024


def probe_latencies(port, count, every):
    """Latency (ms) of `count` GET /health probes, one every `every` seconds; a failed probe counts as inf."""
    out = []
    for _ in range(count):
        try:
            answer, took = exchange(port, HEALTH, timeout=10)
            out.append(took * 1000 if b"200 OK" in answer else float("inf"))
        except OSError:
            out.append(float("inf"))
        time.sleep(every)
    return out


def slow_clients(port, count, gap, stop):
    """`count` connections that send one byte of a head every `gap` seconds, reconnecting when closed."""
    head = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 4096
    sockets = {}
    reconnects = 0

    def connect(slot):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sockets[slot] = [s, 0]

    for slot in range(count):
        connect(slot)
    while not stop.is_set():
        for slot, entry in list(sockets.items()):
            s, sent = entry
            try:
                n = s.send(head[sent % len(head):sent % len(head) + 1])
                entry[1] += n
                if s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"":
                    raise ConnectionResetError
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                reconnects += 1
                connect(slot)
        stop.wait(gap)
    for s, _ in sockets.values():
        s.close()
    return reconnects


def main():
    binary, _ = helper_path(sys.argv[1:])
    bridge = Bridge(binary)
    try:
        port = bridge.port
        idle = probe_latencies(port, 40, 0.25)
        print(f"idle /health: max {max(idle):.2f} ms, p99 {percentile(idle, 0.99):.2f} ms")

        # 1. Slow clients.
        stop = threading.Event()
        result = {}
        attacker = threading.Thread(target=lambda: result.setdefault("reconnects", slow_clients(port, 300, 5.0, stop)))
        attacker.start()
        time.sleep(1)
        during = probe_latencies(port, 160, 0.25)
        stop.set()
        attacker.join()
        failed = sum(1 for v in during if v == float("inf"))
        over = sum(1 for v in during if v > 100)
        print(f"300 slow clients, 40 s: {len(during)} probes, {failed} failed, {over} over 100 ms, "
              f"max {max(during):.2f} ms; slow clients closed and back: {result['reconnects']}")
        print(f"BENCH|300 slow clients: slowest /health probe vs idle|{max(during):.2f}|{max(idle):.2f}|ms")
        time.sleep(1)

        # 2. Half-open heads at the cap.
        before = bridge.rss_kib()
        held = []
        pad = b"GET /health HTTP/1.1\r\nX-Pad: "
        head = pad + b"h" * (HEAD_CAP - 1 - len(pad))
        for _ in range(256):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(head)
            held.append(s)
        time.sleep(1)
        with_heads = bridge.rss_kib()
        alive = 0
        for s in held:
            s.setblocking(False)
            try:
                alive += s.recv(1, socket.MSG_PEEK) != b""
            except BlockingIOError:
                alive += 1
            s.close()
        print(f"256 heads of 64 KiB - 1: RSS {before} kB before, {with_heads} kB with them "
              f"(+{(with_heads - before) / 1024:.1f} MiB); {alive} still held open by the server")
        print(f"BENCH|256 half-open heads at the cap: RSS with vs without|{with_heads / 1024:.1f}|{before / 1024:.1f}|MiB")
        time.sleep(1)

        # 3. 25 MiB heads.
        line_head = b"GET /health HTTP/1.1\r\n" + b"a:\r\n" * (25 * 1024 * 1024 // 4)
        stop = threading.Event()
        sent_before_answer = []

        def huge_heads():
            sel = selectors.DefaultSelector()
            while not stop.is_set():
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    sel.register(s, selectors.EVENT_READ)
                    sent, seen = 0, None
                    view = memoryview(line_head)
                    while sent < len(view):
                        sent += s.send(view[sent:sent + 65536])
                        if seen is None and sel.select(0):
                            seen = sent
                    sel.unregister(s)
                    s.shutdown(socket.SHUT_WR)
                    answer = s.recv(4096)
                    if b"Request too large" in answer:
                        sent_before_answer.append(seen if seen is not None else sent)

        attacker = threading.Thread(target=huge_heads)
        attacker.start()
        time.sleep(0.5)
        during = probe_latencies(port, 500, 0.02)
        stop.set()
        attacker.join()
        quiet = probe_latencies(port, 500, 0.02)
        refused = len(sent_before_answer)
        median_sent = sorted(sent_before_answer)[refused // 2] if refused else 0
        print(f"25 MiB heads, 10 s: {refused} refused; the client had sent {median_sent / 1024:.0f} KiB "
              f"(median) when the refusal arrived; /health p99 {percentile(during, 0.99):.2f} ms during, "
              f"{percentile(quiet, 0.99):.2f} ms idle")
        print(f"BENCH|/health p99 during 25 MiB heads vs idle|{percentile(during, 0.99):.3f}|{percentile(quiet, 0.99):.3f}|ms")
    finally:
        bridge.stop()


if __name__ == "__main__":
    main()
