"""Window-test harness: runs the window-test build of the program against a loopback test server.

Each run gets an isolated HOME / XDG / LOCALAPPDATA / USERPROFILE / TMPDIR (a Profile), a copy of the
program in a temporary app/ folder with fake sidecars beside it, and a real X display. Every process
the harness starts is recorded and ended by its pid; nothing is ever killed by name. What a test file
makes in the temp folder lies in one folder of its own, and the file fails when anything is left there
(main()).

Typical use (see README.md):

    from harness import run_app
    run = run_app("smoke")
    assert run.status == 0
    assert run.results[-1]["done"]

    if __name__ == "__main__":
        harness.main()
"""

import atexit
import errno
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
FAKES = os.path.join(HERE, "fakes")
FRONTEND_PORT = 38123  # the window-test build's frontend location: http://127.0.0.1:38123/
SECOND_PORT = 38124  # its second web origin: http://localhost:38124/
FRONTEND = f"http://127.0.0.1:{FRONTEND_PORT}"
SECOND_ORIGIN = f"http://localhost:{SECOND_PORT}"
SIDECARS = ("media_bridge", "youtube_analyze", "ffmpeg", "ffprobe")
WORKER_FLAG = "--ai-longform-subtitle-preview-worker"
WINDOW_TITLE = "Corvane"
DEFAULT_TIMEOUT = 60.0
# The exit status of a file whose every test was skipped, which ctest counts as skipped (SKIP_RETURN_CODE).
SKIPPED = 77

# Everything this test process makes in the temp folder, and what the programs it starts make there, lies
# in this one folder; main() removes it and fails the file when anything was left in it.
TEMP = tempfile.mkdtemp(prefix="corvane-e2e-")
tempfile.tempdir = TEMP
os.environ["TMPDIR"] = TEMP


def _env_path(name, fallback=None):
    value = os.environ.get(name)
    if value:
        return value
    if fallback and os.path.exists(fallback):
        return fallback
    raise RuntimeError(f"{name} is not set (run the tests through ctest, or set it to the built file)")


def program_path():
    return _env_path("CORVANE_E2E_BIN")


def badurl_program_path():
    return _env_path("CORVANE_BADURL_BIN")


def engine_drops_program_path():
    return _env_path("CORVANE_E2E_ENGINE_DROPS_BIN")


def drag_source_path():
    """The drag source of another program (tests/fakes/x11_drag_source.cpp), as built."""
    return os.path.join(_env_path("CORVANE_BINARY_DIR"), "tests", "x11_drag_source")


def close_window_path():
    return _env_path("CORVANE_CLOSE_WINDOW")


# ---------------------------------------------------------------------------------------------------
# Processes: everything we start is recorded by pid and ended by pid.

_started = []  # (Popen object, the signal that ends it)
_lock = threading.Lock()


def _track(proc, ending=signal.SIGKILL):
    with _lock:
        _started.append((proc, ending))
    return proc


def pid_alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    state = stat[stat.rfind(b")") + 2:][:1]
    return state not in (b"Z", b"X")


def kill_pid(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _cleanup():
    with _lock:
        procs = list(_started)
        _started.clear()
    for proc, ending in procs:
        if proc.poll() is None:
            proc.send_signal(ending)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                pass


atexit.register(_cleanup)


def users_of(folder):
    """Pids of the live processes whose environment names a path in `folder` (the program run with a
    profile, and everything it started: a web process outlives a killed program for a moment, and goes on
    writing its caches)."""
    named = b"=" + os.fsencode(folder)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read()
        except OSError:
            continue
        if (named + b"/" in environ or named + b"\0" in environ) and pid_alive(int(entry)):
            pids.append(int(entry))
    return pids


def end_users_of(folder, timeout=30):
    """Ends, by pid, every process that users_of(folder) names, and waits until none is left."""
    def ended():
        pids = users_of(folder)
        for pid in pids:
            kill_pid(pid)
        return not pids
    wait_until(ended, timeout, 0.1, f"the processes using {folder} to end")


def remove_folder(folder):
    """Removes a folder of the test's once nothing uses it any more; an error when it cannot."""
    end_users_of(folder)
    shutil.rmtree(folder)


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(interval)


def descendants(pid):
    """(pid, argv) of every live descendant of pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
            ppid = int(stat[stat.rfind(b")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            try:
                with open(f"/proc/{child}/cmdline", "rb") as f:
                    argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
            except OSError:
                continue
            out.append((child, argv))
            todo.append(child)
    return out


# ---------------------------------------------------------------------------------------------------
# Display: the one given (xvfb-run under ctest), or an Xvfb of our own.

_display = None
_own_displays = []  # the numbers of the X servers this process started


def start_xvfb():
    """An X server of our own: its process and its display name. It is ended with SIGTERM (by the harness at
    the end, or by a test), on which it removes its socket from /tmp/.X11-unix itself; a killed one would
    leave it there."""
    read_fd, write_fd = os.pipe()
    proc = _track(subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-noreset", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), signal.SIGTERM)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    _own_displays.append(number)
    return proc, f":{number}"


def ensure_display():
    global _display
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"]
    if _display is None:
        _display = start_xvfb()[1]
        os.environ["DISPLAY"] = _display
    return _display


def xdotool(*args, check=True):
    out = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    if check and out.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)} failed: {out.stderr.strip()}")
    return out.stdout


# ---------------------------------------------------------------------------------------------------
# The loopback test server: scenario pages, results posted back, every request recorded.


class Request:
    def __init__(self, port, method, path, headers, body):
        self.port = port
        self.method = method
        self.path = path
        self.headers = headers  # dict, lower-case names
        self.body = body
        self.time = time.monotonic()

    @property
    def line(self):
        return f"{self.method} {self.path}"

    @property
    def cookie(self):
        return self.headers.get("cookie")

    def __repr__(self):
        return f"<{self.port} {self.line}>"


class TestServer:
    """Serves tests/e2e/pages on both test ports. GET / serves the current scenario's page; GET /?s=name
    serves pages/name.html; other paths are files under pages/. POST /result appends the JSON body to
    `results`. `set_cookie` (a Set-Cookie value) is sent with every page while set. `routes` maps a
    path to a function(Request) -> (status, content_type, body bytes) for tests that need their own."""

    def __init__(self):
        self.cond = threading.Condition()
        self.requests = []
        self.results = []
        self.scenario = "smoke"
        self.set_cookie = None
        self.routes = {}
        self.on_request = []  # functions(Request) called before the answer is sent
        self._servers = []
        for port in (FRONTEND_PORT, SECOND_PORT):
            server = self._bind(port)
            server.daemon_threads = True
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self._servers.append(server)

    def _bind(self, port, timeout=600):
        # A run that does not take the lock (an older copy of this harness) may still hold the port.
        deadline = time.monotonic() + timeout
        while True:
            try:
                return http.server.ThreadingHTTPServer(("127.0.0.1", port), self._handler_class(port))
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
                time.sleep(0.5)

    def reset(self, scenario="smoke"):
        with self.cond:
            self.requests = []
            self.results = []
            self.scenario = scenario
            self.set_cookie = None
            self.routes = {}
            self.on_request = []

    def wait_for_request(self, predicate, timeout=DEFAULT_TIMEOUT):
        return self._wait_for("requests", "request", predicate, timeout)

    def wait_for_result(self, predicate=lambda r: r.get("done"), timeout=DEFAULT_TIMEOUT):
        return self._wait_for("results", "result", predicate, timeout)

    def _wait_for(self, attribute, what, predicate, timeout):
        # The lists are replaced when the server is reset, so look them up on every check.
        def find():
            return next((r for r in getattr(self, attribute) if predicate(r)), None)
        with self.cond:
            found = self.cond.wait_for(find, timeout)
        if not found:
            raise TimeoutError(f"no matching {what} within {timeout:.0f}s; saw {getattr(self, attribute)}")
        return found

    def _page(self, name):
        if not name.replace("_", "").replace("-", "").isalnum():
            return None
        path = os.path.join(PAGES, name + ".html")
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def _handler_class(self, port):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self, body):
                request = Request(port, self.command, self.path, {k.lower(): v for k, v in self.headers.items()}, body)
                for hook in list(server.on_request):
                    hook(request)
                with server.cond:
                    server.requests.append(request)
                    server.cond.notify_all()
                return request

            def _send(self, status, content_type, body, extra=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_GET(self):
                request = self._record(b"")
                url = urllib.parse.urlsplit(self.path)
                route = server.routes.get(url.path)
                if route:
                    status, content_type, body = route(request)
                    return self._send(status, content_type, body)
                if url.path == "/":
                    query = urllib.parse.parse_qs(url.query)
                    body = server._page(query.get("s", [server.scenario])[0])
                    if body is None:
                        return self._send(404, "text/plain", b"no such scenario")
                    extra = [("Set-Cookie", server.set_cookie)] if server.set_cookie else []
                    return self._send(200, "text/html; charset=utf-8", body, extra)
                name = os.path.normpath(url.path.lstrip("/"))
                path = os.path.join(PAGES, name)
                if name.startswith("..") or not os.path.isfile(path):
                    return self._send(404, "text/plain", b"not found")
                kind = "application/javascript" if path.endswith(".js") else "text/html; charset=utf-8"
                with open(path, "rb") as f:
                    return self._send(200, kind, f.read())

            do_HEAD = do_GET

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                request = self._record(body)
                url = urllib.parse.urlsplit(self.path)
                route = server.routes.get(url.path)
                if route:
                    status, content_type, answer = route(request)
                    return self._send(status, content_type, answer)
                if url.path == "/result":
                    try:
                        record = json.loads(body.decode("utf-8"))
                    except ValueError:
                        record = {"unparsable": body.decode("utf-8", "replace")}
                    if isinstance(record, dict):
                        record.setdefault("origin_port", port)
                    with server.cond:
                        server.results.append(record)
                        server.cond.notify_all()
                    return self._send(204, "text/plain", b"", [("Access-Control-Allow-Origin", "*")])
                return self._send(404, "text/plain", b"not found")

            def do_OPTIONS(self):
                self._record(b"")
                self._send(204, "text/plain", b"", [
                    ("Access-Control-Allow-Origin", "*"),
                    ("Access-Control-Allow-Methods", "POST, GET"),
                    ("Access-Control-Allow-Headers", "Content-Type"),
                ])

        return Handler


_server = None
_machine_lock = None


# The lock's name in the abstract socket namespace, which, like the ports it guards, is the network
# namespace's. The kernel lets it go with the process that bound it, and it is no file.
MACHINE_LOCK = "\0corvane-e2e.lock"


def _lock_machine(timeout=1200):
    """The test ports and the bridge port are the machine's: window tests of several builds (other
    worktrees, say) take turns by binding one socket name, held until this test process ends."""
    global _machine_lock
    if _machine_lock is not None:
        return
    lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    deadline = time.monotonic() + timeout
    while True:
        try:
            lock.bind(MACHINE_LOCK)
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE:
                raise
            if time.monotonic() > deadline:
                raise TimeoutError("another window-test run held the window-test lock too long")
            time.sleep(0.2)
    _machine_lock = lock


def server():
    """The shared test server (started on first use, for the rest of the test process)."""
    global _server
    if _server is None:
        _lock_machine()
        _server = TestServer()
    return _server


# ---------------------------------------------------------------------------------------------------
# Isolated environment and the program copy.


class Profile:
    """One user's folders. Pass the same Profile to several runs to keep settings and website data."""

    def __init__(self, downloads=True):
        self.root = tempfile.mkdtemp(prefix="profile-")
        self.home = self._dir("home")
        self.localappdata = self._dir("localappdata")
        self.userprofile = self._dir("userprofile")
        self.xdg_data = self._dir("home/.local/share")
        self.xdg_config = self._dir("home/.config")
        self.xdg_cache = self._dir("home/.cache")
        self.xdg_runtime = self._dir("runtime")
        os.chmod(self.xdg_runtime, 0o700)
        self.tmpdir = self._dir("tmp")
        self.downloads = os.path.join(self.userprofile, "Downloads")
        if downloads:
            os.makedirs(self.downloads)

    def _dir(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        return path

    @property
    def settings_dir(self):
        return os.path.join(self.localappdata, "Corvane")

    @property
    def webview_data_dir(self):
        return os.path.join(self.xdg_data, "com.harborlane.desktop")

    def fake_url_opener(self):
        """Makes a recording script the user's default handler for http(s), mailto and tel links.
        Answers the file it appends each opened URL to (one per line). The script also copies its own
        /proc/<pid>/environ to `self.url_opener_environ` before it records the URL."""
        log = os.path.join(self.root, "opened-urls.txt")
        script = os.path.join(self.root, "url-opener.sh")
        self.url_opener_environ = os.path.join(self.root, "url-opener.environ")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\ncat /proc/$$/environ > '{self.url_opener_environ}'\n"
                    f"printf '%s\\n' \"$1\" >> '{log}'\n")
        os.chmod(script, 0o755)
        apps = self._dir("home/.local/share/applications")
        schemes = ["http", "https", "mailto", "tel"]
        with open(os.path.join(apps, "e2e-url-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=E2E URL opener\nNoDisplay=true\n"
                    f"Exec={script} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        with open(os.path.join(self.xdg_config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=e2e-url-opener.desktop\n" for s in schemes))
        return log

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "TIDEWELL_", "CORVANE_", "LOCALAPPDATA", "USERPROFILE"))}
        env.update({
            "HOME": self.home,
            "LOCALAPPDATA": self.localappdata,
            "USERPROFILE": self.userprofile,
            "XDG_DATA_HOME": self.xdg_data,
            "XDG_CONFIG_HOME": self.xdg_config,
            "XDG_CACHE_HOME": self.xdg_cache,
            "XDG_RUNTIME_DIR": self.xdg_runtime,
            "TMPDIR": self.tmpdir,
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "DISPLAY": ensure_display(),
        })
        return env

    def remove(self):
        remove_folder(self.root)


def default_fake(name):
    """Text of the default fake sidecar: records its argv and pid in $CORVANE_E2E_MARKERS/<name>.<pid>.json.
    As the preview worker it then stays up (also after its stdin closes) until it is killed."""
    with open(os.path.join(FAKES, "fake_sidecar.py")) as f:
        return f.read()


def install_app(folder, sidecars, binary):
    """Copies the program into folder/app (a copy, not a link: the program finds its sidecars beside
    /proc/self/exe, which resolves links) and writes the sidecars. `sidecars` maps a name to None
    (absent), "fake" (the default fake), or the text of an executable script."""
    app_dir = os.path.join(folder, "app")
    os.makedirs(app_dir, exist_ok=True)
    target = os.path.join(app_dir, os.path.basename(binary))
    shutil.copy2(binary, target)
    for name, script in sidecars.items():
        if script is None:
            continue
        text = default_fake(name) if script == "fake" else script
        if text.startswith("#!/usr/bin/env python3"):
            text = f"#!{sys.executable}" + text[len("#!/usr/bin/env python3"):]
        path = os.path.join(app_dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    return target


class App:
    """A running copy of the program."""

    def __init__(self, proc, profile, folder, stderr_path, markers):
        self.proc = proc
        self.pid = proc.pid
        self.profile = profile
        self.folder = folder
        self.stderr_path = stderr_path
        self.markers_dir = markers
        self.status = None

    def window(self, timeout=DEFAULT_TIMEOUT):
        """Id of our window (title "Corvane", this pid), once it is mapped."""
        def find():
            if self.proc.poll() is not None:
                raise RuntimeError(f"program exited with {self.proc.returncode} before its window showed:\n{self.stderr()}")
            out = xdotool("search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", f"^{WINDOW_TITLE}$",
                          check=False)
            ids = out.split()
            return ids[0] if ids else None
        return wait_until(find, timeout, 0.1, "the window")

    def geometry(self):
        out = xdotool("getwindowgeometry", self.window())
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Geometry:"):
                w, h = line.split(":", 1)[1].strip().split("x")
                return int(w), int(h)
        raise RuntimeError(f"no geometry in {out!r}")

    def close(self):
        """Asks the window to close, as a window manager does."""
        subprocess.run([close_window_path(), self.window()], check=True, timeout=30)

    def destroy_window(self):
        """Destroys the window from another X client, as another program may."""
        subprocess.run([close_window_path(), "--destroy", self.window()], check=True, timeout=30)

    def wait(self, timeout=DEFAULT_TIMEOUT):
        try:
            self.status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise TimeoutError(f"program did not exit within {timeout:.0f}s:\n{self.stderr()}")
        return self.status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.status = self.proc.returncode

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        return self.proc.stdout.read().decode("utf-8", "replace") if self.proc.stdout else ""

    def markers(self, name=None):
        """Records the fake sidecars wrote: dicts with name, argv, pid."""
        out = []
        for entry in sorted(os.listdir(self.markers_dir)):
            if entry.endswith(".json") and (name is None or entry.startswith(name + ".")):
                with open(os.path.join(self.markers_dir, entry)) as f:
                    out.append(json.load(f))
        return out

    def descendants(self):
        return descendants(self.pid)

    def end_sidecars(self):
        """Ends, by pid, every fake sidecar that is still alive."""
        for marker in self.markers():
            if pid_alive(marker["pid"]):
                kill_pid(marker["pid"])


def serve_plan(rounds):
    """A `prepare` for the dialogs page: GET /plan answers `rounds`, the calls the page makes."""
    body = json.dumps(rounds).encode("utf-8")

    def prepare(server):
        server.routes["/plan"] = lambda request: (200, "application/json", body)
    return prepare


def start_app(scenario="smoke", profile=None, sidecars=None, env=None, binary=None, prepare=None):
    """Starts the program on `scenario` (pages/<scenario>.html served as "/"). `sidecars`: see
    install_app; by default the four fakes. `env` entries are added to the profile's environment
    (a None value removes the variable). `prepare(server)` runs after the server was reset for this
    run and before the program starts (set cookies, routes, request hooks there)."""
    profile = profile or Profile()
    srv = server()
    srv.reset(scenario)
    if prepare:
        prepare(srv)
    folder = tempfile.mkdtemp(prefix="run-", dir=profile.root)
    markers = os.path.join(folder, "markers")
    os.makedirs(markers)
    if sidecars is None:
        sidecars = {name: "fake" for name in SIDECARS}
    program = install_app(folder, sidecars, binary or program_path())
    run_env = profile.env()
    run_env["CORVANE_E2E_MARKERS"] = markers
    for key, value in (env or {}).items():
        if value is None:
            run_env.pop(key, None)
        else:
            run_env[key] = value
    stderr_path = os.path.join(folder, "stderr.txt")
    with open(stderr_path, "wb") as err:
        proc = _track(subprocess.Popen([program], env=run_env, cwd=folder, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=err))
    return App(proc, profile, folder, stderr_path, markers)


class Run:
    """What one finished run left: exit status, standard error and output, the server's requests and
    results, the window size, and the sidecar markers."""

    def __init__(self, app, requests, results, geometry):
        self.app = app
        self.profile = app.profile
        self.status = app.status
        self.stderr = app.stderr()
        self.stdout = app.stdout()
        self.requests = requests
        self.results = results
        self.geometry = geometry
        self.markers = app.markers()

    def stderr_lines(self):
        return self.stderr.splitlines()


def run_app(scenario="smoke", sidecars=None, env=None, profile=None, until="done", timeout=DEFAULT_TIMEOUT,
            binary=None, before_close=None, keep_profile=False, prepare=None):
    """Starts the program, waits until `until` holds, closes the window and waits for the exit.

    until: "done" (the page posted a result with done: true), "window" (the window is mapped), or a
    function(App) that returns when the test may close the window. `before_close(app)` runs last
    while the program is still up. The profile is removed afterwards unless it was passed in or
    keep_profile is set. `prepare`: see start_app."""
    own_profile = profile is None
    app = start_app(scenario, profile, sidecars, env, binary, prepare)
    srv = server()
    try:
        geometry = None
        if until == "done":
            srv.wait_for_result(timeout=timeout)
        elif callable(until):
            until(app)
        geometry = app.geometry()
        if before_close:
            before_close(app)
        app.close()
        app.wait(timeout)
        return Run(app, list(srv.requests), list(srv.results), geometry)
    finally:
        app.kill()
        app.end_sidecars()
        if own_profile and not keep_profile:
            app.profile.remove()


def left_behind():
    """Ends what the harness started and removes TEMP. Answers what was left: whatever was still in TEMP,
    and the socket of an X server of ours that is still in /tmp."""
    _cleanup()
    end_users_of(TEMP)
    left = [os.path.join(TEMP, name) for name in sorted(os.listdir(TEMP))]
    shutil.rmtree(TEMP, ignore_errors=True)
    if os.path.exists(TEMP):
        left.append(TEMP)
    for number in _own_displays:
        left += [path for path in (f"/tmp/.X11-unix/X{number}", f"/tmp/.X{number}-lock") if os.path.lexists(path)]
    return left


def main():
    """unittest.main() for a window-test file, which also fails when the file left anything behind
    (left_behind), and exits with SKIPPED when every one of its tests was skipped."""
    result = unittest.main(exit=False).result
    left = left_behind()
    for path in left:
        print(f"left behind in the temp folder: {path}", file=sys.stderr)
    if left or not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.testsRun and len(result.skipped) == result.testsRun else 0)
