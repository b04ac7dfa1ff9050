"""Shared pieces of the bridge benchmarks: the listener (bridge_server_bench) as a child process,
one-shot requests over loopback with their latency, and the child's resident memory."""
import os
import re
import socket
import subprocess
import time

HEALTH = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def helper_path(args):
    """The helper binary: `--build <folder>` as bench/run.sh passes it, or the path itself."""
    if args and args[0] == "--build":
        return os.path.join(args[1], "bench", "bridge_server_bench"), args[2:]
    if not args:
        raise SystemExit("usage: <script> --build <release build folder> | <path to bridge_server_bench>")
    return args[0], args[1:]


class Bridge:
    """bridge_server_bench on a free loopback port; ended by its pid."""

    def __init__(self, binary, *extra):
        self.proc = subprocess.Popen([binary, "0", *extra], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        self.port = int(self.proc.stdout.readline())
        self.pid = self.proc.pid

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def exchange(port, request, timeout=30):
    """Sends one whole request and reads the answer to the close: (answer bytes, seconds taken)."""
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        data = bytearray()
        while chunk := s.recv(65536):
            data += chunk
    return bytes(data), time.perf_counter() - start


def request_bytes(method, path, token=None, body=b""):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    if token is not None:
        head += f"X-Flow-Bridge-Token: {token}\r\n"
    head += f"Content-Length: {len(body)}\r\n\r\n"
    return head.encode() + body


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))] if ordered else float("nan")
