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
import os
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
import window_bench_support  # noqa: E402
from window_bench_support import Marks  # noqa: E402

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


class Rounds(window_bench_support.PageRounds):
    """Before each round: the same number of media_bridge runs through plain pipes, then the marks; after it,
    what the marks saw, and what stays resident a second later."""

    def __init__(self, rounds, reply_bytes):
        super().__init__(rounds)
        self.reply_bytes = reply_bytes
        self.piped_s = None
        self.program = None
        self.webs = []

    def before(self, asked):
        self.piped_s = piped_s(os.path.join(self.app.folder, "app", "media_bridge"), asked["count"], self.reply_bytes)
        self.program = Marks(self.app.pid)
        self.webs = [Marks(pid) for pid in sorted(window_bench_support.web_processes(self.app.pid))]

    def after(self, page):
        page["grown_mib"] = self.program.since()[0]
        page["web_grown_mib"] = sum(web.since()[0] for web in self.webs)
        page["piped_s"] = self.piped_s
        time.sleep(1.0)  # what stays once the replies are gone, and the page has let its answers go
        page["before_mib"] = self.program.resident_kib / 1024
        page["after_mib"] = window_bench_support.status_kib(self.app.pid, "VmRSS:") / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--binary", help="the program to run (default: <build>/corvane_e2e)")
    parser.add_argument("--results", type=int, default=330_000, help="results in the reply (330,000: about 30 MB)")
    args = parser.parse_args()
    built = window_bench_support.prepare_window_bench(os.path.abspath(args.build))
    program = args.binary or built

    profile = harness.Profile()
    reply = os.path.join(profile.root, "search-reply.json")
    expected = write_reply(reply, args.results)
    reply_bytes = os.path.getsize(reply)
    rounds = Rounds([1, 1, 8], reply_bytes)  # the first warms up
    sidecars = {"media_bridge": SIDECAR.format(reply=reply), "youtube_analyze": "fake", "ffmpeg": "fake",
                "ffprobe": "fake"}
    finished, app = window_bench_support.run_page_rounds(rounds, os.path.join(HERE, "search_reply_page.html"),
                                                         dict(expected, rounds=rounds.rounds), "search_reply",
                                                         profile, program, 150, sidecars)
    figures = rounds.figures
    ok = finished and app.status == 0 and len(figures) == len(rounds.rounds) and not any(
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
