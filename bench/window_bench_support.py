"""Shared pieces of the benchmarks that drive the program's window-test build: whether the bench has a
network namespace of its own (then the test ports are its own and the window tests' machine lock is left
alone), the program's web processes, what a process has used from a mark on, and the rounds of a bench page
that the bench takes its marks and figures around."""
import json
import os
import shutil
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402


def own_network_namespace():
    """True when an ancestor of ours lives in another network namespace (`unshare -n` started us). The
    first process's namespace is not always readable (containers), our ancestors' are."""
    try:
        mine = os.readlink("/proc/self/ns/net")
        pid = os.getppid()
        while pid > 1:
            if os.readlink(f"/proc/{pid}/ns/net") != mine:
                return True
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
            pid = int(stat[stat.rfind(b")") + 2:].split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return False


def skip_machine_lock_in_own_namespace():
    """In a namespace of its own the test ports are the bench's: a long run must not hold up window tests."""
    if own_network_namespace():
        harness._machine_lock = True  # noqa: SLF001


def web_processes(pid):
    """The engine's web processes among the program's descendants (they run the page's scripts)."""
    return {p for p, argv in harness.descendants(pid) if argv and "WebKitWebProcess" in argv[0]}


def status_kib(pid, key):
    """A size line of /proc/<pid>/status ("VmRSS:", "VmHWM:") in KiB; 0 once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def usage(pid):
    """CPU seconds (user and system) and minor page faults of the process so far."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return 0.0, 0
    fields = stat[stat.rfind(b")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"), int(fields[7])


class Marks:
    """What one process has used from the mark on: peak resident growth, CPU time, page faults."""

    def __init__(self, pid):
        self.pid = pid
        self.resident_kib = status_kib(pid, "VmRSS:")
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")  # VmHWM counts from here
        self.cpu_s, self.faults = usage(pid)

    def since(self):
        cpu_s, faults = usage(self.pid)
        return (status_kib(self.pid, "VmHWM:") - self.resident_kib) / 1024, cpu_s - self.cpu_s, faults - self.faults


class PageRounds:
    """The rounds of a bench page, which asks before each (POST /mark, with what the round will do) and
    reports after it (POST /figures, its own figures): `before(asked)` takes the bench's marks, `after(page)`
    adds the bench's figures to the page's. The page stops once it is answered {"stop": true}: after the last
    round, or a report with an "error"."""

    def __init__(self, rounds):
        self.rounds = rounds
        self.app = None
        self.figures = []
        self.done = threading.Event()

    def before(self, asked):
        pass

    def after(self, page):
        pass

    def mark(self, request):
        self.before(json.loads(request.body.decode("utf-8") or "{}"))
        return 200, "application/json", b"{}"

    def take(self, request):
        try:
            page = json.loads(request.body.decode("utf-8"))
        except ValueError:
            page = {"error": "unparsable figures"}
        if "error" not in page:
            self.after(page)
        self.figures.append(page)
        stop = "error" in page or len(self.figures) == len(self.rounds)
        if stop:
            self.done.set()
        return 200, "application/json", json.dumps({"stop": stop}).encode()


def prepare_window_bench(build):
    """What a bench that runs the program does first: the machine lock only where it is needed, the tool
    that closes the window, a display. Answers the program's window-test build in `build`."""
    skip_machine_lock_in_own_namespace()
    os.environ.setdefault("CORVANE_CLOSE_WINDOW", os.path.join(build, "tests", "e2e", "close_window"))
    harness.ensure_display()
    return os.path.join(build, "corvane_e2e")


def run_page_rounds(rounds, page_path, plan, scenario, profile, program, timeout, sidecars=None):
    """The program on the bench page `page_path` (served as "/", `plan` as GET /plan, the rounds' routes
    beside), until its last round is reported or `timeout` seconds have passed; then its window is closed.
    Answers whether the rounds finished, and the program, ended."""
    with open(page_path, "rb") as f:
        page = f.read()
    plan_bytes = json.dumps(plan).encode()

    def prepare(srv):
        srv.routes["/"] = lambda request: (200, "text/html; charset=utf-8", page)
        srv.routes["/plan"] = lambda request: (200, "application/json", plan_bytes)
        srv.routes["/mark"] = rounds.mark
        srv.routes["/figures"] = rounds.take

    app = harness.start_app(scenario, profile=profile, sidecars=sidecars, binary=program, prepare=prepare)
    rounds.app = app
    # Nobody else reads the program's output; a full pipe would stall it.
    threading.Thread(target=lambda: shutil.copyfileobj(app.proc.stdout, open(os.devnull, "wb")), daemon=True).start()
    try:
        finished = rounds.done.wait(timeout)
        if app.proc.poll() is None:
            app.close()
            app.wait(60)
    finally:
        app.kill()
        app.end_sidecars()
    return finished, app
