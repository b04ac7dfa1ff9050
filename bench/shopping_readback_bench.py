#!/usr/bin/env python3
# bench-targets: corvane_e2e close_window
"""A 200 MiB downloaded video read back by the program itself: its window-test build (which differs from the
shipped program only in its build values) loads its page from a loopback HTTP server, on the origin that
build loads, as the web application is loaded. The page invokes read_shopping_downloaded_video_file_for_gemini
and awaits the base64 answer while it sends a quick get_flow_bridge_config every 100 ms and notes how long
each waited: a few single read-backs, then three at once (bench/shopping_readback_page.html).

    cmake --build build-release --target corvane_e2e close_window
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 bench/shopping_readback_bench.py --build build-release

Right before each round, in the same run: `base64 -w0` on the same file. Figures per round: the page's wall
time, the program's peak resident growth (VmHWM after a reset, minus the resident size before) and the same
for its web process, and the longest wait of a quick call; the log adds the CPU time and page faults of the
program and the CPU time of its web process. Targets: within 12x of base64 -w0; the program's growth under
300 MiB (three at once: 1.5 GiB); quick calls under 250 ms.

Like the soak, the bench takes the window tests' machine lock unless it runs in a network namespace of its
own (`unshare -n`)."""
import argparse
import base64
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
import window_bench_support  # noqa: E402
from window_bench_support import Marks  # noqa: E402

MIB = 1024 * 1024


def write_file(path, size):
    """`size` bytes that do not compress to nothing. Answers the expected base64 length and samples of the
    text: 16 characters (four groups of three bytes) at offsets spread over it, the last four groups too,
    so that a piece out of place or cut wrong shows."""
    block = bytes((i * 131 + i // 4093) % 256 for i in range(MIB))
    with open(path, "wb") as f:
        for written in range(0, size, len(block)):
            f.write(block[:size - written])
    groups = (size + 2) // 3
    samples = {}
    with open(path, "rb") as f:
        for group in [groups * k // 61 for k in range(60)] + [groups - 4]:
            f.seek(3 * group)
            samples[group * 4] = base64.b64encode(f.read(12)).decode()
    return groups * 4, samples


def base64_tool_s(path):
    start = time.monotonic()
    subprocess.run(["base64", "-w0", path], stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


class Rounds(window_bench_support.PageRounds):
    """Before each read-back round: base64 -w0 on the file, then the marks; after it, what the marks saw."""

    def __init__(self, path, rounds):
        super().__init__(rounds)
        self.path = path
        self.tool_s = None
        self.program = None
        self.webs = []
        self.marked = 0.0

    def before(self, asked):
        self.tool_s = base64_tool_s(self.path)
        self.program = Marks(self.app.pid)
        self.webs = [Marks(pid) for pid in sorted(window_bench_support.web_processes(self.app.pid))]
        self.marked = time.monotonic()

    def after(self, page):
        page["tool_s"] = self.tool_s
        page["bench_s"] = time.monotonic() - self.marked  # the page's figure, the pause and the posts
        page["grown_mib"], page["cpu_s"], page["faults"] = self.program.since()
        webs = [web.since() for web in self.webs]
        page["web_grown_mib"] = sum(w[0] for w in webs)
        page["web_cpu_s"] = sum(w[1] for w in webs)


def spread(values):
    return f"min {min(values):.2f} median {statistics.median(values):.2f} max {max(values):.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--binary", help="the program to run (default: <build>/corvane_e2e)")
    parser.add_argument("--runs", type=int, default=3, help="single read-backs before the three at once")
    parser.add_argument("--size-mib", type=int, default=200)
    args = parser.parse_args()
    built = window_bench_support.prepare_window_bench(os.path.abspath(args.build))
    program = args.binary or built

    profile = harness.Profile()
    size = args.size_mib * MIB
    path = os.path.join(profile.root, "product.mp4")
    base64_length, samples = write_file(path, size)
    rounds = Rounds(path, [1] * args.runs + [3])
    plan = {"path": path, "rounds": rounds.rounds, "size": size, "base64_length": base64_length, "samples": samples}
    finished, app = window_bench_support.run_page_rounds(rounds, os.path.join(HERE, "shopping_readback_page.html"),
                                                         plan, "readback", profile, program, args.runs * 60 + 120)
    figures = rounds.figures
    if not finished or app.status != 0 or len(figures) != len(rounds.rounds) or any(
            "error" in f or f["faults_in_answers"] for f in figures):
        print(f"shopping_readback_bench: the read-backs did not finish as they must (finished {finished}, exit "
              f"status {app.status}): {figures}")
        print("\n".join(app.stderr().splitlines()[-40:]))
        profile.remove()
        return 1
    profile.remove()

    for f in figures:
        print(f"shopping_readback_bench: {f['count']} at once: {f['ms']:.0f} ms (base64 -w0 {f['tool_s'] * 1000:.0f} "
              f"ms, {f['ms'] / 1000 / f['tool_s']:.1f}x); program grown {f['grown_mib']:.1f} MiB, CPU {f['cpu_s']:.2f} "
              f"s, {f['faults']} page faults; web process grown {f['web_grown_mib']:.1f} MiB, CPU "
              f"{f['web_cpu_s']:.2f} s; quick calls {f['quick']}, longest {f['longest']:.0f} ms; {f['bench_s']:.1f} s "
              f"from the mark to the figures")
    singles = figures[:-1]
    three = figures[-1]
    print(f"shopping_readback_bench: {len(singles)} single read-backs, time / base64 -w0: "
          f"{spread([f['ms'] / 1000 / f['tool_s'] for f in singles])}; ms: {spread([f['ms'] for f in singles])}")
    # The round with the median ratio stands for the singles, with its own base64 time as the reference.
    middle = sorted(singles, key=lambda f: f["ms"] / f["tool_s"])[len(singles) // 2]
    mib = size / MIB

    def worst(key):
        return max(f[key] for f in singles)

    print(f"BENCH|{mib:.0f} MiB read-back by the program vs base64 -w0, time|{middle['ms'] / 1000:.3f}|"
          f"{middle['tool_s']:.3f}|s")
    print(f"BENCH|{mib:.0f} MiB read-back, program's growth vs target|{worst('grown_mib'):.1f}|300|MiB")
    print(f"BENCH|{mib:.0f} MiB read-back, longest quick call vs target|{worst('longest'):.0f}|250|ms")
    # The page holds the answer's base64 text once; anything above it is a copy on the way.
    print(f"BENCH|{mib:.0f} MiB read-back, web process growth vs base64 size|"
          f"{worst('web_grown_mib'):.1f}|{base64_length / MIB:.1f}|MiB")
    print(f"BENCH|three {mib:.0f} MiB read-backs, program's growth vs target|{three['grown_mib']:.1f}|"
          f"1536|MiB")
    print(f"BENCH|three {mib:.0f} MiB read-backs, longest quick call vs target|{three['longest']:.0f}|250|ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
