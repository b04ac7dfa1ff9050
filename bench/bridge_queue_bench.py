#!/usr/bin/env python3
# bench-targets: bridge_server_bench
"""The task queue at scale, through the listener over loopback:

1. Claims with 40,000 tasks in the table against claims with an empty one: each round creates a task
   of high priority (not timed), claims it with GET /tasks/next (timed) and fails it (not timed).
   Target: the claim at 40,000 within 2x of the claim at 0.
2. Eight completes of 26 MB each (a data URL of a 19.5 MB image) at once, while other routes (GET of a
   task, POST /tasks) are asked over and over: their p99 during the completes against idle (target:
   under 20 ms), the listener's peak resident memory, and its resident memory once they are done.

Usage: bridge_queue_bench.py --build <release build folder> | <path to bridge_server_bench>
"""
import base64
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_bench_support import Bridge, exchange, helper_path, percentile, request_bytes  # noqa: E402

TOKEN = "flow-bench"
ROUNDS = 1000


def body_json(answer):
    return json.loads(answer.split(b"\r\n\r\n", 1)[1])


def create(port, job, scene, priority=0):
    body = json.dumps({"jobId": job, "sceneId": scene, "prompt": "p", "priority": priority}).encode()
    answer, _ = exchange(port, request_bytes("POST", "/tasks", TOKEN, body))
    return body_json(answer)["id"]


def claim_latencies(binary, fill):
    bridge = Bridge(binary, "--tasks", str(fill))
    try:
        port = bridge.port
        out = []
        for n in range(ROUNDS):
            task = create(port, "bench", n, priority=10)
            answer, took = exchange(port, request_bytes("GET", "/tasks/next", TOKEN))
            if body_json(answer).get("id") != task:
                raise RuntimeError(f"claimed {answer[-200:]!r} instead of {task}")
            out.append(took * 1000)
            exchange(port, request_bytes("POST", f"/tasks/{task}/fail", TOKEN, b'{"error":"bench"}'))
        return out
    finally:
        bridge.stop()


def other_routes(port, task, stop, out):
    """GET of a task and POST /tasks in turn until `stop`; (start time, latency ms) of each."""
    n = 0
    while not stop.is_set():
        if n % 2:
            request = request_bytes("GET", f"/tasks/{task}", TOKEN)
        else:
            request = request_bytes("POST", "/tasks", TOKEN, json.dumps({"jobId": "other", "sceneId": n, "prompt": "p"}).encode())
        start = time.perf_counter()
        answer, took = exchange(port, request)
        if b"200 OK" not in answer[:20]:
            raise RuntimeError(answer[:200])
        out.append((start, took * 1000))
        n += 1
        time.sleep(0.002)


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def big_completes(binary):
    folder = tempfile.mkdtemp(prefix="corvane-queue-bench-")
    bridge = Bridge(binary, "--output-dir", folder)
    try:
        port = bridge.port
        probe_task = create(port, "probe", 0)
        ids = [create(port, "big", scene) for scene in range(8)]
        image = b"\x89PNG\r\n\x1a\n" + os.urandom(19_500_000)
        body = json.dumps({"resultDataUrl": "data:image/png;base64," + base64.b64encode(image).decode()}).encode()
        print(f"complete body: {len(body) / 1e6:.1f} MB")

        stop = threading.Event()
        idle = []
        prober = threading.Thread(target=other_routes, args=(port, probe_task, stop, idle))
        prober.start()
        time.sleep(3)
        stop.set()
        prober.join()
        before = bridge.rss_kib()

        stop = threading.Event()
        samples = []
        prober = threading.Thread(target=other_routes, args=(port, probe_task, stop, samples))
        prober.start()
        time.sleep(0.2)
        results = {}
        window_start = time.perf_counter()

        def complete(task):
            answer, took = exchange(port, request_bytes("POST", f"/tasks/{task}/complete", TOKEN, body), timeout=120)
            results[task] = (body_json(answer).get("status"), took)

        workers = [threading.Thread(target=complete, args=(task,)) for task in ids]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        window_end = time.perf_counter()
        stop.set()
        prober.join()
        peak = vm_hwm_kib(bridge.pid)
        time.sleep(2)
        after = bridge.rss_kib()

        during = [ms for start, ms in samples if window_start <= start <= window_end]
        statuses = sorted({status for status, _ in results.values()})
        slowest = max(took for _, took in results.values())
        print(f"8 completes of {len(body) / 1e6:.1f} MB: statuses {statuses}, all done in {window_end - window_start:.2f} s "
              f"(slowest {slowest:.2f} s)")
        print(f"other routes: p99 {percentile(during, 0.99):.2f} ms during ({len(during)} requests), "
              f"{percentile([ms for _, ms in idle], 0.99):.2f} ms idle ({len(idle)} requests)")
        print(f"resident memory: {before / 1024:.1f} MiB before, peak {peak / 1024:.1f} MiB, "
              f"{after / 1024:.1f} MiB 2 s after")
        files = sum(len(f) for _, _, f in os.walk(folder))
        print(f"result files written: {files}")
        print(f"BENCH|other routes p99 during 8 completes of 26 MB vs idle|{percentile(during, 0.99):.3f}|"
              f"{percentile([ms for _, ms in idle], 0.99):.3f}|ms")
        print(f"BENCH|listener RSS after 8 completes of 26 MB vs before|{after / 1024:.1f}|{before / 1024:.1f}|MiB")
        print(f"BENCH|listener peak RSS during 8 completes of 26 MB vs before|{peak / 1024:.1f}|{before / 1024:.1f}|MiB")
    finally:
        bridge.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    binary, _ = helper_path(sys.argv[1:])
    empty = claim_latencies(binary, 0)
    full = claim_latencies(binary, 40_000)
    print(f"claim, {ROUNDS} rounds: mean {sum(empty) / len(empty):.3f} ms, p99 {percentile(empty, 0.99):.3f} ms "
          f"with an empty table; mean {sum(full) / len(full):.3f} ms, p99 {percentile(full, 0.99):.3f} ms with 40,000 tasks")
    print(f"BENCH|claim with 40,000 tasks vs empty table (mean)|{sum(full) / len(full):.3f}|{sum(empty) / len(empty):.3f}|ms")
    print(f"BENCH|claim with 40,000 tasks vs empty table (p99)|{percentile(full, 0.99):.3f}|{percentile(empty, 0.99):.3f}|ms")
    big_completes(binary)


if __name__ == "__main__":
    main()
