#!/usr/bin/env python3
# bench-targets: bridge_server_bench corvane_e2e close_window
"""GET /health on the bridge listener beside nginx serving a file of the same bytes with
"Connection: close", in the same run, both loaded by wrk over loopback, taking turns for three rounds
(the medians count); then resident memory and open descriptors of the bridge before and after 10,000
connections. Called with --build, the same rounds follow against the bridge of the program itself (its
window-test build, its window open on the test page, on its own port 17873), as the extension meets it.

Needs wrk and nginx (scripts/setup.sh --bench). Usage:
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build-rel --target bridge_server_bench corvane_e2e close_window
    python3 bench/bridge_health_bench.py build-rel/bench/bridge_server_bench [seconds per round=5] [connections=32]
    python3 bench/bridge_health_bench.py --build build-rel [seconds per round=5] [connections=32]
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HEALTH_BODY = b'{"service":"corvane-flow-bridge","success":true}'
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM_BRIDGE_PORT = 17873


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def start_nginx(root, port):
    with open(os.path.join(root, "health"), "wb") as f:
        f.write(HEALTH_BODY)
    # Run as root, nginx serves files through an unprivileged worker user. Without a master process the
    # one process that serves is the one this script ends.
    os.chmod(root, 0o755)
    os.chmod(os.path.join(root, "health"), 0o644)
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
worker_processes 1;
master_process off;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path {root}/body;
    proxy_temp_path {root}/proxy;
    fastcgi_temp_path {root}/fastcgi;
    uwsgi_temp_path {root}/uwsgi;
    scgi_temp_path {root}/scgi;
    server {{
        listen 127.0.0.1:{port};
        location = /health {{ default_type application/json; alias {root}/health; }}
    }}
}}
""")
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-p", root, "-e", f"{root}/error.log", "-c", conf, "-g", "daemon off;"])
    wait_for_port(port)
    return proc


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_wrk(port, seconds, connections):
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency",
                          f"http://127.0.0.1:{port}/health"], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {"rps": rps, "p99_ms": to_ms(*p99.groups()), "errors": errors.group(1) if errors else "none",
            "non2xx": int(non2xx.group(1)) if non2xx else 0}


def footprint(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def many_connections(port, total, parallel=16):
    request = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
    failures = []

    def worker(count):
        for _ in range(count):
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    s.sendall(request)
                    data = b""
                    while chunk := s.recv(4096):
                        data += chunk
                    if not data.endswith(HEALTH_BODY):
                        failures.append(data[:80])
            except OSError as e:
                failures.append(str(e))

    threads = [threading.Thread(target=worker, args=(total // parallel,)) for _ in range(parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def compare(bridge_port, nginx_port, seconds, connections, rounds, name):
    """The two take turns (the machine is shared and noisy), and each side's median round counts: the
    medians of req/s and p99 ms, ours then nginx's."""
    ours, theirs = [], []
    for _ in range(rounds):
        ours.append(run_wrk(bridge_port, seconds, connections))
        theirs.append(run_wrk(nginx_port, seconds, connections))
    print(f"{name}: wrk -t2 -c{connections} -d{seconds}s GET /health, Connection: close, {rounds} rounds each, in turn")
    for side, runs in ((name, ours), ("nginx", theirs)):
        for r in runs:
            print(f"  {side:7} {r['rps']:10.0f} req/s  p99 {r['p99_ms']:8.3f} ms  "
                  f"socket errors: {r['errors']}  non-2xx: {r['non2xx']}")
    rps = [sorted(r["rps"] for r in runs)[rounds // 2] for runs in (ours, theirs)]
    p99 = [sorted(r["p99_ms"] for r in runs)[rounds // 2] for runs in (ours, theirs)]
    print(f"  medians: {name} {rps[0]:.0f} req/s p99 {p99[0]:.3f} ms; nginx {rps[1]:.0f} req/s p99 {p99[1]:.3f} ms")
    print(f"  ratio {name}/nginx: req/s {rps[0] / rps[1]:.2f}, p99 {p99[0] / p99[1]:.2f}")
    return rps, p99


def program_rounds(build, nginx_port, seconds, connections, rounds):
    """The same rounds against the program's own bridge, its window open on the test page."""
    import window_bench_support  # noqa: E402  (the harness it brings makes its temp folder when imported)
    harness = window_bench_support.harness
    program = window_bench_support.prepare_window_bench(build)
    app = harness.start_app("smoke", binary=program)
    try:
        app.window()
        wait_for_port(PROGRAM_BRIDGE_PORT, 60)
        rps, p99 = compare(PROGRAM_BRIDGE_PORT, nginx_port, seconds, connections, rounds, "program")
        print(f"BENCH|GET /health of the program vs nginx, c={connections} (median of {rounds})|{rps[0]:.0f}|{rps[1]:.0f}"
              "|req/s")
        app.close()
        app.wait()
    finally:
        app.kill()
        app.end_sidecars()
        shutil.rmtree(harness.TEMP, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    args = sys.argv[1:]
    build = None
    if args[0] == "--build":  # as bench/run.sh calls it: the helper from that build folder, then the program
        build = os.path.abspath(args[1])
        args = [os.path.join(build, "bench", "bridge_server_bench")] + args[2:]
    binary = args[0]
    seconds = int(args[1]) if len(args) > 1 else 5
    connections = int(args[2]) if len(args) > 2 else 32
    rounds = 3
    root = tempfile.mkdtemp(prefix="corvane-bench-")
    bridge = subprocess.Popen([binary, "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    nginx = None
    try:
        bridge_port = int(bridge.stdout.readline())
        nginx_port = free_port()
        nginx = start_nginx(root, nginx_port)

        baseline = footprint(bridge.pid)
        rps, p99 = compare(bridge_port, nginx_port, seconds, connections, rounds, "bridge")

        time.sleep(1)
        before = footprint(bridge.pid)
        failures = many_connections(bridge_port, 10_000)
        time.sleep(2)  # lingering closes end
        after = footprint(bridge.pid)
        print("10,000 connections (16 at a time):")
        print(f"  start:  RSS {baseline[0]} kB, fds {baseline[1]}")
        print(f"  before: RSS {before[0]} kB, fds {before[1]}")
        print(f"  after:  RSS {after[0]} kB, fds {after[1]}   (failed exchanges: {len(failures)})")
        print(f"  fds back to baseline: {'yes' if after[1] == before[1] else 'NO'}; "
              f"RSS growth {after[0] - before[0]} kB")
        # For bench/run.sh: BENCH|name|ours|reference|unit.
        print(f"BENCH|GET /health vs nginx, c={connections} (median of {rounds})|{rps[0]:.0f}|{rps[1]:.0f}|req/s")
        print(f"BENCH|GET /health p99 vs nginx, c={connections} (median of {rounds})|{p99[0]:.3f}|{p99[1]:.3f}|ms")
        print(f"BENCH|bridge RSS after vs before 10,000 connections|{after[0] / 1024:.1f}|{before[0] / 1024:.1f}|MiB")
        print(f"BENCH|bridge fds after vs before 10,000 connections|{after[1]}|{before[1]}|fds")
        bridge.kill()
        bridge.wait()
        if build:
            program_rounds(build, nginx_port, seconds, connections, rounds)
    finally:
        bridge.kill()
        bridge.wait()
        if nginx:
            nginx.kill()
            nginx.wait()
        shutil.rmtree(root, ignore_errors=True)

if __name__ == "__main__":
    main()
