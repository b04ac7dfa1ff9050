#!/usr/bin/env python3
# bench-targets: corvane_e2e close_window
"""Memory of page calls in flight: a real page sends 64 calls of 16 MiB each at once (a command that
reads its keys and then waits a few seconds on its sidecar, so that every admitted call is in flight
together), and the program's peak resident memory is read while they run. The reference is the
program's resident memory at rest, after the page has loaded and before the calls go.

    cmake --build build-release --target corvane_e2e close_window
    python3 bench/page_calls_in_flight_bench.py --build build-release

Reported: the peak (VmHWM, reset just before the calls go) against the memory at rest, and how many
calls were answered and how many refused."""
import argparse
import collections
import json
import os
import shutil
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

PAGE = b"""<!doctype html>
<meta charset="utf-8">
<script src="/harness.js"></script>
<script>
  window.addEventListener('load', async () => {
    const MiB = 1024 * 1024;
    const plan = await (await fetch('/plan')).json();
    // Each payload's JSON text stays just under the 16 MiB a call may carry.
    const pad = 'x'.repeat(plan.size - 100);
    await fetch('/go');
    const calls = [];
    for (let i = 0; i < plan.calls; ++i) {
      calls.push(window.__CORVANE__.invoke('youtube_analyze', { url: 'https://example.invalid/v' + i, pad: pad })
        .then(() => ({ ok: true }), (e) => ({ ok: false, text: String(e) })));
    }
    e2e.done({ answers: await Promise.all(calls) });
  });
</script>
"""

# Answers after a pause, so that the calls the program admits are in flight together.
SIDECAR = "#!/bin/sh\nsleep {seconds}\necho '{{\"success\": true}}'\n"


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--calls", type=int, default=64)
    parser.add_argument("--mib", type=int, default=16, help="payload of each call, MiB")
    parser.add_argument("--hold", type=float, default=15.0, help="seconds each admitted call stays in flight")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("CORVANE_CLOSE_WINDOW", os.path.join(build, "tests", "e2e", "close_window"))
    harness.ensure_display()

    marks = {}
    page_ready, marked = threading.Event(), threading.Event()

    def go(request):
        # The page holds its payload text already; the program's high-water mark starts here.
        page_ready.wait(60)
        marks["rest"] = status_kib(app.pid, "VmRSS")
        with open(f"/proc/{app.pid}/clear_refs", "w") as f:
            f.write("5")
        marked.set()
        return 200, "text/plain", b"go"

    plan = json.dumps({"calls": args.calls, "size": args.mib * 1024 * 1024}).encode()

    def prepare(srv):
        srv.routes["/"] = lambda request: (200, "text/html; charset=utf-8", PAGE)
        srv.routes["/plan"] = lambda request: (200, "application/json", plan)
        srv.routes["/go"] = go

    sidecars = {name: "fake" for name in harness.SIDECARS}
    sidecars["youtube_analyze"] = SIDECAR.format(seconds=args.hold)
    app = harness.start_app("smoke", sidecars=sidecars, binary=os.path.join(build, "corvane_e2e"), prepare=prepare)
    threading.Thread(target=lambda: shutil.copyfileobj(app.proc.stdout, open(os.devnull, "wb")), daemon=True).start()
    try:
        page_ready.set()
        done = harness.server().wait_for_result(lambda r: r.get("done"), timeout=180)
        peak = status_kib(app.pid, "VmHWM")
        if not marked.is_set():
            raise RuntimeError("the page never asked to go")
        app.close()
        app.wait(60)
    finally:
        app.kill()
        app.end_sidecars()
        app.profile.remove()

    tally = collections.Counter("answered" if a["ok"] else a["text"] for a in done["answers"])
    print(f"{args.calls} calls of {args.mib} MiB at once, each admitted call held {args.hold:.1f} s")
    for what, count in tally.most_common():
        print(f"  {count:3d}  {what}")
    print(f"resident at rest {marks['rest'] / 1024:.0f} MiB, peak during the calls {peak / 1024:.0f} MiB")
    print(f"BENCH|peak RSS, {args.calls} page calls of {args.mib} MiB at once, vs at rest|{peak / 1024:.1f}|"
          f"{marks['rest'] / 1024:.1f}|MiB")


if __name__ == "__main__":
    main()
