#!/usr/bin/env python3
# bench-targets: corvane_e2e close_window bare_webview
"""Start-up benchmark: process start to first page load, and resident memory after the load, of the
program (its window-test build, which loads the loopback test server) beside a bare WebKitGTK window
loading the same page, in the same run, alternating. Reported as medians and as ratios program / bare.

    cmake --build build --target corvane_e2e close_window bare_webview
    python3 bench/startup_bench.py --build build [--runs 7]

Memory is summed over the process and its WebKit helper processes (web and network process); the
program's fake sidecars are left out. RSS counts shared libraries in every process, PSS shares them out.
Each run uses a fresh profile (no website data, no settings)."""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402


def memory_kib(pid, exclude_prefix):
    rss = pss = 0
    for p, argv in [(pid, None)] + harness.descendants(pid):
        if argv and exclude_prefix and any(a.startswith(exclude_prefix) for a in argv[:2]):
            continue  # a fake sidecar (argv[0] is the interpreter, argv[1] the script)
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def find_window(pid, title, timeout=60):
    def find():
        out = harness.xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", title, check=False)
        return out.split()[0] if out.split() else None
    return harness.wait_until(find, timeout, 0.05, "the window")


def measure(kind, build, settle):
    profile = harness.Profile()
    srv = harness.server()
    srv.reset("smoke")
    try:
        if kind == "program":
            folder = os.path.join(profile.root, "run")
            os.makedirs(os.path.join(folder, "markers"))
            program = harness.install_app(folder, {name: "fake" for name in harness.SIDECARS},
                                          os.path.join(build, "corvane_e2e"))
            argv, title, exclude = [program], "^Corvane$", os.path.join(folder, "app") + "/"
        else:
            argv, title, exclude = [os.path.join(build, "bench", "bare_webview"), harness.FRONTEND + "/"], "^Bare", None
            folder = profile.root
        env = profile.env()
        env["CORVANE_E2E_MARKERS"] = os.path.join(folder, "markers")
        os.makedirs(env["CORVANE_E2E_MARKERS"], exist_ok=True)
        start = time.monotonic()
        proc = harness._track(subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        try:
            srv.wait_for_result()
            loaded = next(r.time for r in srv.requests if r.line == "POST /result")
            time.sleep(settle)
            rss, pss = memory_kib(proc.pid, exclude)
            window = find_window(proc.pid, title)
            subprocess.run([harness.close_window_path(), window], check=True, timeout=30)
            proc.wait(60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(10)
            for marker_file in os.listdir(env["CORVANE_E2E_MARKERS"]):
                pid = int(marker_file.split(".")[1])
                if harness.pid_alive(pid):
                    harness.kill_pid(pid)
        return (loaded - start) * 1000.0, rss / 1024.0, pss / 1024.0
    finally:
        profile.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=0.5, help="seconds after the load before memory is read")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("CORVANE_CLOSE_WINDOW", os.path.join(build, "tests", "e2e", "close_window"))
    harness.ensure_display()

    measure("program", build, 0)  # warm the disk cache and the fontconfig cache once
    measure("bare", build, 0)
    samples = {"program": [], "bare": []}
    for _ in range(args.runs):
        for kind in ("program", "bare"):
            samples[kind].append(measure(kind, build, args.settle))

    def med(kind, i):
        return statistics.median(s[i] for s in samples[kind])

    print(f"start-up benchmark, {args.runs} runs each, medians")
    print(f"{'':10} {'start→load ms':>14} {'RSS MiB':>9} {'PSS MiB':>9}")
    for kind in ("program", "bare"):
        print(f"{kind:10} {med(kind, 0):14.0f} {med(kind, 1):9.1f} {med(kind, 2):9.1f}")
    print(f"{'ratio':10} {med('program', 0) / med('bare', 0):14.2f} {med('program', 1) / med('bare', 1):9.2f} "
          f"{med('program', 2) / med('bare', 2):9.2f}")
    # For bench/run.sh: BENCH|name|ours|reference|unit.
    print(f"BENCH|start to first load vs bare window|{med('program', 0):.0f}|{med('bare', 0):.0f}|ms")
    print(f"BENCH|RSS after load vs bare window|{med('program', 1):.1f}|{med('bare', 1):.1f}|MiB")
    print(f"BENCH|PSS after load vs bare window|{med('program', 2):.1f}|{med('bare', 2):.1f}|MiB")


if __name__ == "__main__":
    main()
