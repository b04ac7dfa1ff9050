#!/usr/bin/env python3
# bench-targets: corvane_e2e close_window
"""Soak: the program's window (its window-test build) on a real page that, for a given number of minutes,
makes mixed calls side by side: small own commands and built-ins, clip-edit calls on a tiny clip made by
the real ffmpeg (frame-rate probe, preview, speech-to-text read, proxy; ffmpeg and ffprobe are the real
tools, the renderer is the test fake), large answers (a read-back of a few MiB, a long search reply),
calls that must be rejected, events the page sends itself, and now and then a reload of the page while
long calls are in flight. A quick call goes every 100 ms; its longest wait is the window's longest
freeze.

    cmake --build build-release --target corvane_e2e close_window
    python3 bench/soak_bench.py --build build-release --minutes 30

Reported: minutes run, calls made, answered and failed per kind (a call fails when its answer is not
the one it must get), calls abandoned by a reload, page loads, the quick call's waits, whether the
program and its web process are alive at the end and how the program exited after its window was
closed, core files, and new segfault or trap lines of the kernel log (`dmesg`, when readable) of our
processes. Core dumps are switched on for the program; a core found is shown with gdb's backtrace.

The bench takes the window tests' machine lock only when it shares the machine's network namespace:
in a namespace of its own (`unshare -n`), the test ports are its own, and a long soak must not hold up
window tests elsewhere."""
import argparse
import base64
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
import window_bench_support  # noqa: E402

FAKE_RENDERER = os.path.join(ROOT, "tests", "fakes", "media_bridge.py")
FPS = 25

# The renderer: search replies are the prepared file, everything else is the test fake.
RENDERER = f'''#!/usr/bin/env python3
import os, sys
if "--social-search" in sys.argv[1:]:
    with open({{reply!r}}, "rb") as f:
        sys.stdout.buffer.write(f.read())
    sys.exit(0)
os.execv(sys.executable, [sys.executable, {FAKE_RENDERER!r}] + sys.argv[1:])
'''


# The machine's own share of a freeze: how late a bystander process wakes from 10 ms sleeps while the soak
# runs. Prints the longest and the 99th percentile lateness, ms.
BYSTANDER = r'''
import select, sys, time
late = [0.0]
last = time.monotonic()
while not select.select([sys.stdin], [], [], 0.01)[0]:  # until the bench closes our input
    now = time.monotonic()
    late.append((now - last - 0.01) * 1000)
    last = now
late.sort()
print(late[-1], late[int(0.99 * (len(late) - 1))])
'''


def real_tool(name):
    path = shutil.which(name)
    if not path:
        raise SystemExit(f"soak_bench: {name} is missing (install ffmpeg)")
    return path


def prepare_files(root, search_results):
    clip = os.path.join(root, "clip.mp4")
    subprocess.run([real_tool("ffmpeg"), "-v", "error", "-f", "lavfi", "-i",
                    f"testsrc=size=160x120:rate={FPS}:duration=2", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", clip], check=True, timeout=120)
    readback = os.path.join(root, "product.mp4")
    data = bytes((i * 131 + i // 4093) % 256 for i in range(256 * 1024)) * 16  # 4 MiB
    with open(readback, "wb") as f:
        f.write(data)
    not_video = os.path.join(root, "notes.txt")
    with open(not_video, "w") as f:
        f.write("not a video\n")
    reply = os.path.join(root, "search-reply.json")
    results = [{"id": f"vid{i}", "title": f"결과 {i}", "views": i * 37, "url": f"https://v.example/{i}"}
               for i in range(search_results)]
    with open(reply, "w", encoding="utf-8") as f:
        json.dump({"success": True, "results": results}, f, ensure_ascii=False, separators=(",", ":"))
    encoded = base64.b64encode(data).decode()
    plan = {"clip": clip, "fps": FPS, "readback": readback, "readback_size": len(data),
            "readback_base64_length": len(encoded), "readback_base64_tail": encoded[-16:],
            "missing": os.path.join(root, "gone.mp4"), "not_video": not_video,
            "search_results": search_results, "search_last_id": f"vid{search_results - 1}"}
    return plan, reply, os.path.getsize(reply)


class Tally:
    """What the page reported, summed over its documents."""

    def __init__(self):
        self.lock = threading.Lock()
        self.kinds = {}
        self.waits = []
        self.faults = []
        self.errors = []
        self.received = 0
        self.page_late = 0
        self.abandoned = 0
        self.reloads = 0
        self.final = False
        self.stop = False
        self.first_report = None
        self.last_report = None
        self.longest_silence = 0.0

    def add(self, delta):
        with self.lock:
            now = time.monotonic()
            if self.first_report is None:
                self.first_report = now
            elif not self.stop:  # after the stop the page reports once, when its last calls have settled
                self.longest_silence = max(self.longest_silence, now - self.last_report)
            self.last_report = now
            if "error" in delta:
                self.errors.append(delta["error"])
            for kind, counts in delta.get("stats", {}).items():
                mine = self.kinds.setdefault(kind, {"sent": 0, "answered": 0, "failed": 0, "longest": 0})
                for field in ("sent", "answered", "failed"):
                    mine[field] += counts.get(field, 0)
                mine["longest"] = max(mine["longest"], counts.get("longest", 0))
            self.waits.extend(delta.get("waits", []))
            for fault in delta.get("faults", []):
                if len(self.faults) < 40:
                    self.faults.append(fault)
            self.received += delta.get("received", 0)
            self.page_late = max(self.page_late, delta.get("pageLate", 0))
            self.abandoned += delta.get("abandoned", 0)
            self.reloads += 1 if delta.get("reloading") else 0
            self.final = self.final or bool(delta.get("final"))
            return {"stop": self.stop}


class Watcher(threading.Thread):
    """Samples the program's process tree every second: every pid and thread id it had (to tie kernel-log
    lines to us), its web processes, and the machine's load."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.ids = {pid}
        self.web_pids = set()
        self.loads = []
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(1.0):
            for pid in [self.pid] + [p for p, _ in harness.descendants(self.pid)]:
                self.ids.add(pid)
                try:
                    self.ids.update(int(t) for t in os.listdir(f"/proc/{pid}/task"))
                except OSError:
                    pass
            self.web_pids.update(self.web_processes())
            try:
                with open("/proc/loadavg") as f:
                    self.loads.append(float(f.read().split()[0]))
            except OSError:
                pass

    def web_processes(self):
        return window_bench_support.web_processes(self.pid)


def kernel_log():
    """Lines of `dmesg` as (seconds since boot, text), or None when it cannot be read."""
    try:
        out = subprocess.run(["dmesg"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if out.returncode != 0:
        return None
    lines = []
    for line in out.stdout.splitlines():
        m = re.match(r"\[\s*(\d+\.\d+)\]\s*(.*)", line)
        if m:
            lines.append((float(m.group(1)), m.group(2)))
    return lines


def crash_lines(before, after, ids):
    """New segfault/trap/protection-fault lines, split into ours (by thread id) and the machine's."""
    if before is None or after is None:
        return None, None
    since = before[-1][0] if before else -1.0
    ours, others = [], []
    for stamp, text in after:
        if stamp <= since or not re.search(r"segfault|general protection|trap|core dumped", text):
            continue
        m = re.search(r"\[(\d+)\]", text)
        (ours if m and int(m.group(1)) in ids else others).append(text)
    return ours, others


def backtraces(folder, program):
    out = []
    for base, _, files in os.walk(folder):
        for name in files:
            if name == "core" or name.startswith("core."):
                core = os.path.join(base, name)
                gdb = shutil.which("gdb")
                trace = "(gdb is not installed)"
                if gdb:
                    trace = subprocess.run([gdb, "-batch", "-ex", "bt", "-ex", "thread apply all bt 12", program, core],
                                           capture_output=True, text=True, timeout=600).stdout
                out.append((core, trace))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--minutes", type=float, default=1.0)
    parser.add_argument("--search-results", type=int, default=330_000, help="results in a search reply (330,000: about 30 MB)")
    parser.add_argument("--large-pause-ms", type=int, default=1000, help="pause between two large answers")
    parser.add_argument("--reload-seconds", type=float, nargs=2, default=(15.0, 45.0), metavar=("MIN", "MAX"))
    parser.add_argument("--busy", type=int, default=0, help="busy loops to start beside the program")
    parser.add_argument("--keep", action="store_true", help="keep the profile folder (always kept after a crash)")
    args = parser.parse_args()

    window_bench_support.skip_machine_lock_in_own_namespace()
    os.environ.setdefault("CORVANE_CLOSE_WINDOW", os.path.join(args.build, "tests", "e2e", "close_window"))
    harness.ensure_display()
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    profile = harness.Profile()
    plan, reply, reply_bytes = prepare_files(profile.root, args.search_results)
    plan.update({"large_pause_ms": args.large_pause_ms, "reload_min_ms": args.reload_seconds[0] * 1000,
                 "reload_max_ms": args.reload_seconds[1] * 1000})
    with open(os.path.join(HERE, "soak_page.html"), "rb") as f:
        page = f.read()
    tally = Tally()
    loads = [0]

    def on_delta(request):
        try:
            delta = json.loads(request.body.decode("utf-8"))
        except ValueError:
            delta = {"error": "unparsable report"}
        return 200, "application/json", json.dumps(tally.add(delta)).encode()

    def on_page(request):
        loads[0] += 1
        return 200, "text/html; charset=utf-8", page

    def prepare(srv):
        srv.routes["/"] = on_page
        srv.routes["/plan"] = lambda request: (200, "application/json", json.dumps(plan).encode())
        srv.routes["/delta"] = on_delta

    tools = {name: f'#!/bin/sh\nexec {real_tool(name)} "$@"\n' for name in ("ffmpeg", "ffprobe")}
    sidecars = dict(tools, media_bridge=RENDERER.format(reply=reply), youtube_analyze="fake")
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    log_before = kernel_log()
    program = os.path.join(args.build, "corvane_e2e")
    app = harness.start_app("soak", profile=profile, sidecars=sidecars, binary=program, prepare=prepare)
    # Nobody else reads the program's output; a full pipe would stall it.
    threading.Thread(target=lambda: shutil.copyfileobj(app.proc.stdout, open(os.devnull, "wb")), daemon=True).start()
    watcher = Watcher(app.pid)
    watcher.start()
    started = time.monotonic()
    bystander = None
    try:
        app.window(timeout=120)
        deadline = started + args.minutes * 60
        bystander = subprocess.Popen([sys.executable, "-c", BYSTANDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        while time.monotonic() < deadline and app.proc.poll() is None:
            time.sleep(1)
        ran_s = time.monotonic() - started
        bystander_late = [float(x) for x in bystander.communicate("", timeout=60)[0].split()] or [0.0, 0.0]
        tally.stop = True
        end = time.monotonic() + 180
        while not tally.final and app.proc.poll() is None and time.monotonic() < end:
            time.sleep(0.5)
        settled_s = time.monotonic() - started - ran_s
        program_alive = app.proc.poll() is None
        web_alive = sorted(watcher.web_processes())
        watcher.done.set()
        exit_status = app.proc.returncode
        if program_alive:
            try:
                app.close()
                exit_status = app.wait(timeout=120)
            except (RuntimeError, TimeoutError, subprocess.SubprocessError) as error:
                exit_status = f"did not exit after its window was closed: {str(error)[:300]}"
    finally:
        watcher.done.set()
        if bystander and bystander.poll() is None:
            bystander.kill()
            bystander.wait()
        app.kill()
        app.end_sidecars()
        for proc in busy:
            proc.kill()
            proc.wait()
    log_after = kernel_log()
    ours, others = crash_lines(log_before, log_after, watcher.ids)
    cores = backtraces(profile.root, program)
    # A web process that went away while the program ran (the page's reloads keep theirs) died.
    web_lost = len(watcher.web_pids - set(web_alive))
    crashed = not program_alive or not web_alive or web_lost or exit_status != 0 or bool(ours) or bool(cores)

    kinds = tally.kinds
    made = sum(k["sent"] for k in kinds.values())
    answered = sum(k["answered"] for k in kinds.values())
    failed = sum(k["failed"] for k in kinds.values())
    waits = sorted(tally.waits) or [0]
    longest = waits[-1]
    p99 = waits[min(len(waits) - 1, int(0.99 * len(waits)))]
    median = statistics.median(waits)
    minutes = ran_s / 60
    page_up = f"{tally.first_report - started:.1f} s" if tally.first_report else "never"
    print(f"soak_bench: {minutes:.1f} minutes, {made} calls: {answered} answered as they must be, {failed} failed, "
          f"{tally.abandoned} abandoned by {tally.reloads} reloads ({loads[0]} page loads); search reply "
          f"{reply_bytes} bytes, read-back {plan['readback_size']} bytes; the last calls settled {settled_s:.1f} s "
          f"after the stop; the page's first report came {page_up} after the program started")
    for kind in sorted(kinds):
        k = kinds[kind]
        print(f"  {kind:8} made {k['sent']:7}  answered {k['answered']:7}  failed {k['failed']:5}  "
              f"longest {k['longest'] / 1000:.1f} s")
    print(f"  events received by the page: {tally.received}")
    print(f"  quick call every 100 ms: {len(tally.waits)} waits, median {median:.0f} ms, p99 {p99:.0f} ms, "
          f"longest {longest:.0f} ms; the page's 100 ms timer late by up to {tally.page_late} ms; longest silence "
          f"between the page's 2 s reports {tally.longest_silence:.1f} s")
    # The window is frozen while our side holds a call or while the page cannot even send one.
    freeze = max(longest, tally.page_late)
    print(f"  the window's longest freeze: {freeze:.0f} ms")
    print(f"  a bystander's 10 ms sleeps woke late by up to {bystander_late[0]:.0f} ms (p99 {bystander_late[1]:.0f} ms)")
    if watcher.loads:
        print(f"  machine load (1 min): median {statistics.median(watcher.loads):.1f}, max {max(watcher.loads):.1f}, "
              f"{os.cpu_count()} processors; busy loops of our own: {args.busy}")
    print(f"  program alive at the end: {program_alive}; web processes alive: {web_alive or 'none'} "
          f"(web processes gone while it ran: {web_lost}); exit status after closing the window: {exit_status}")
    if ours is None:
        print("  kernel log: not readable")
    else:
        print(f"  kernel log: {len(ours)} crash lines of our processes, {len(others)} of other processes")
        for line in ours:
            print(f"    {line}")
    for fault in tally.faults:
        print(f"  fault: {fault}")
    for error in tally.errors:
        print(f"  page error: {error}")
    for core, trace in cores:
        print(f"  core file {core}:\n{trace}")
    if crashed:
        print(f"soak_bench: CRASH; the profile is kept in {profile.root}; the program's log tail:")
        print("\n".join(app.stderr().splitlines()[-40:]))
    elif not args.keep:
        profile.remove()
    crashes = int(not program_alive) + max(int(not web_alive), web_lost) + len(ours or []) + len(cores)
    print(f"BENCH|soak, longest quick-call wait vs its median|{longest:.0f}|{median:.0f}|ms")
    print(f"BENCH|soak, window's longest freeze vs a bystander's longest late wake-up|{freeze:.0f}|"
          f"{bystander_late[0]:.0f}|ms")
    print(f"BENCH|soak, calls answered as they must be vs made ({minutes:.0f} min)|{answered}|{made}|calls")
    print(f"BENCH|soak, crashes vs target|{crashes}|0|count")
    return 1 if crashed or failed or not tally.final else 0


if __name__ == "__main__":
    sys.exit(main())
