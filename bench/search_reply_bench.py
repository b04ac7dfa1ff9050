#!/usr/bin/env python3
# bench-targets: corvane_e2e close_window
"""What a child's large reply costs the program itself: its window-test build (which differs from the shipped
program only in its build values) loads its page from a loopback HTTP server, on the origin that build loads,
as the web application is loaded, and the page invokes social_search (bench/search_reply_page.html). The
media_bridge beside the program copy writes a prepared reply for every search: about 30 MB of JSON on one line,
330,000 results. A first search warms what any search sets up once; then one search, then eight at once, each
answer checked in the page.

    cmake --build build-release --target corvane_e2e close_window
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 bench/search_reply_bench.py --build build-release

Figures per round: the program's peak resident growth (VmHWM after a reset, minus the resident size before)
beside the replies' size, its resident size a second after the round beside before, and the page's wall time
beside the same number of media_bridge runs read through plain pipes by the bench right before the round; the
log adds the web process's growth.

Like the soak, the bench takes the window tests' machine lock unless it runs in a network namespace of its
own (`unshare -n`)."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
import window_bench_support  # noqa: E402

MIB = 1024 * 1024
SEARCH_ARGV = ["--social-search", "--platform", "tiktok", "--query", "large", "--max-results", "20", "--mode", ""]

# media_bridge: a search writes the prepared reply, anything else ends at once. It notes its pid where the
# harness's fakes do, so that one still alive at the end is ended by pid.
SIDECAR = '''#!/usr/bin/env python3
import json, os, sys
markers = os.environ.get("CORVANE_E2E_MARKERS")
if markers:
    path = os.path.join(markers, f"media_bridge.{{os.getpid()}}.json")
    with open(path + ".tmp", "w") as f:
        json.dump({{"name": "media_bridge", "argv": sys.argv[1:], "pid": os.getpid()}}, f)
    os.rename(path + ".tmp", path)
if "--social-search" in sys.argv[1:]:
    with open({reply!r}, "rb") as f:
        sys.stdout.buffer.write(f.read())
'''


def write_reply(path, results):
    """The reply, byte for byte as acquire_bench's child writes it: one line, then a newline. Answers what
    the page checks: the number of results and the last one."""
    items = [f'{{"id":"vid{i}","title":"결과 {i}","views":{i * 37},"url":"https://v.example/{i}"}}'
             for i in range(results)]
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"success":true,"results":[' + ",".join(items) + "]}\n")
    last = results - 1
    return {"results": results, "last": {"id": f"vid{last}", "title": f"결과 {last}", "views": last * 37}}


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Mark:
    """A process's resident size, and its peak counted from here on."""

    def __init__(self, pid):
        self.pid = pid
        self.resident_kib = status_kib(pid, "VmRSS:")
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")  # VmHWM counts from here

    def grown_mib(self):
        return (status_kib(self.pid, "VmHWM:") - self.resident_kib) / 1024


def piped_s(sidecar, count, reply_bytes):
    """`count` runs of the sidecar at once, each read through a plain pipe and dropped: seconds."""
    def read(proc, sizes):
        size = 0
        while chunk := proc.stdout.read(MIB):
            size += len(chunk)
        sizes.append(size)

    start = time.monotonic()
    procs = [subprocess.Popen([sidecar] + SEARCH_ARGV, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
             for _ in range(count)]
    sizes = []
    readers = [threading.Thread(target=read, args=(proc, sizes)) for proc in procs]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()
    for proc in procs:
        proc.wait(60)
    seconds = time.monotonic() - start
    if sizes != [reply_bytes] * count:
        raise RuntimeError(f"the sidecar alone wrote {sizes} bytes, not {reply_bytes}")
    return seconds


class Rounds:
    """The marks and figures of each round, taken when the page asks: /mark before it searches, /figures after."""

    def __init__(self, app, rounds, reply_bytes):
        self.app = app
        self.rounds = rounds
        self.reply_bytes = reply_bytes
        self.sidecar = os.path.join(app.folder, "app", "media_bridge")
        self.figures = []
        self.piped_s = None
        self.program = None
        self.webs = []
        self.done = threading.Event()

    def mark(self, request):
        count = json.loads(request.body.decode("utf-8"))["count"]
        self.piped_s = piped_s(self.sidecar, count, self.reply_bytes)
        self.program = Mark(self.app.pid)
        self.webs = [Mark(pid) for pid in sorted(window_bench_support.web_processes(self.app.pid))]
        return 200, "application/json", b"{}"

    def take(self, request):
        try:
            page = json.loads(request.body.decode("utf-8"))
        except ValueError:
            page = {"error": "unparsable figures"}
        if self.program:
            page["grown_mib"] = self.program.grown_mib()
            page["web_grown_mib"] = sum(web.grown_mib() for web in self.webs)
            page["piped_s"] = self.piped_s
            time.sleep(1.0)  # what stays once the replies are gone, and the page has let its answers go
            page["before_mib"] = self.program.resident_kib / 1024
            page["after_mib"] = status_kib(self.app.pid, "VmRSS:") / 1024
        self.program = None
        self.figures.append(page)
        stop = "error" in page or len(self.figures) == len(self.rounds)
        if stop:
            self.done.set()
        return 200, "application/json", json.dumps({"stop": stop}).encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--binary", help="the program to run (default: <build>/corvane_e2e)")
    parser.add_argument("--results", type=int, default=330_000, help="results in the reply (330,000: about 30 MB)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = args.binary or os.path.join(build, "corvane_e2e")
    window_bench_support.skip_machine_lock_in_own_namespace()
    os.environ.setdefault("CORVANE_CLOSE_WINDOW", os.path.join(build, "tests", "e2e", "close_window"))
    harness.ensure_display()

    profile = harness.Profile()
    reply = os.path.join(profile.root, "search-reply.json")
    expected = write_reply(reply, args.results)
    reply_bytes = os.path.getsize(reply)
    with open(os.path.join(HERE, "search_reply_page.html"), "rb") as f:
        page = f.read()
    rounds = [1, 1, 8]  # the first warms up
    plan = json.dumps(dict(expected, rounds=rounds)).encode()
    state = {}

    def prepare(srv):
        srv.routes["/"] = lambda request: (200, "text/html; charset=utf-8", page)
        srv.routes["/plan"] = lambda request: (200, "application/json", plan)
        srv.routes["/mark"] = lambda request: state["rounds"].mark(request)
        srv.routes["/figures"] = lambda request: state["rounds"].take(request)

    sidecars = {"media_bridge": SIDECAR.format(reply=reply), "youtube_analyze": "fake", "ffmpeg": "fake",
                "ffprobe": "fake"}
    app = harness.start_app("search_reply", profile=profile, sidecars=sidecars, binary=program, prepare=prepare)
    state["rounds"] = Rounds(app, rounds, reply_bytes)
    # Nobody else reads the program's output; a full pipe would stall it.
    threading.Thread(target=lambda: shutil.copyfileobj(app.proc.stdout, open(os.devnull, "wb")), daemon=True).start()
    try:
        finished = state["rounds"].done.wait(150)
        if app.proc.poll() is None:
            app.close()
            app.wait(60)
    finally:
        app.kill()
        app.end_sidecars()
    figures = state["rounds"].figures
    ok = finished and app.status == 0 and len(figures) == len(rounds) and not any(
        "error" in f or f["wrong"] for f in figures)
    if not ok:
        print(f"search_reply_bench: the searches did not finish as they must (finished {finished}, exit status "
              f"{app.status}): {figures}")
        print("\n".join(app.stderr().splitlines()[-40:]))
    profile.remove()
    for path in harness.left_behind():
        print(f"search_reply_bench: left behind: {path}")
    if not ok:
        return 1

    reply_mib = reply_bytes / MIB
    print(f"search_reply_bench: a reply of {reply_bytes} bytes ({reply_mib:.1f} MiB), {args.results} results")
    for label, f in zip(["warm-up", "one", "eight at once"], figures):
        replies_mib = f["count"] * reply_mib
        print(f"search_reply_bench: {label}: {f['ms']:.0f} ms (media_bridge through plain pipes "
              f"{f['piped_s'] * 1000:.0f} ms); program grown {f['grown_mib']:+.1f} MiB at its peak, "
              f"{f['grown_mib'] / replies_mib:.2f} times the replies' {replies_mib:.1f} MiB; resident "
              f"{f['before_mib']:.1f} MiB before, {f['after_mib']:.1f} MiB a second after "
              f"({f['after_mib'] - f['before_mib']:+.1f}); web process grown {f['web_grown_mib']:+.1f} MiB")
    _, one, eight = figures
    print(f"BENCH|program's peak growth for one 30 MB search reply, its window open vs the reply|"
          f"{one['grown_mib']:.1f}|{reply_mib:.1f}|MiB")
    print(f"BENCH|program's peak growth for eight 30 MB search replies at once, its window open vs the replies|"
          f"{eight['grown_mib']:.1f}|{8 * reply_mib:.1f}|MiB")
    print(f"BENCH|program's resident a second after eight 30 MB search replies, its window open vs before|"
          f"{eight['after_mib']:.1f}|{eight['before_mib']:.1f}|MiB")
    print(f"BENCH|one 30 MB search reply, the page's wall time vs media_bridge through a plain pipe|"
          f"{one['ms']:.0f}|{one['piped_s'] * 1000:.0f}|ms")
    print(f"BENCH|eight 30 MB search replies at once, the page's wall time vs media_bridge through plain pipes|"
          f"{eight['ms']:.0f}|{eight['piped_s'] * 1000:.0f}|ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
