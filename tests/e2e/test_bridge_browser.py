"""The extension bridge as a real browser sees it: headless Chromium (one start, driven over its DevTools
pipe) against the running program's bridge on 127.0.0.1:17873, with pages served from loopback origins.

A page of an origin the program does not list may not read the user's files through the public file
route (the browser refuses the answer), a page of the web application may; and a page of another
origin with the token does the extension's round trip: health, a preflighted task creation, the claim
and a completion with a data URL that lands in the output folder."""
import base64
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
BRIDGE = "http://127.0.0.1:17873"
BLANK = b"<!doctype html><meta charset='utf-8'><title>blank</title>"
IMAGE = b"\x89PNG\r\n\x1a\nnot really a png"

# Chromium takes its DevTools pipe on descriptors 3 (commands in) and 4 (answers out); this puts the two
# pipe ends there and then becomes the browser.
TRAMPOLINE = """import fcntl, os, sys
ends = [fcntl.fcntl(int(fd), fcntl.F_DUPFD_CLOEXEC, 10) for fd in sys.argv[1:3]]
for fd in sys.argv[1:3]:
    os.close(int(fd))
os.dup2(ends[0], 3)
os.dup2(ends[1], 4)
os.execv(sys.argv[3], sys.argv[3:])
"""


class Browser:
    """One headless Chromium, with a fresh profile, spoken to over --remote-debugging-pipe."""

    def __init__(self):
        if not os.access(CHROMIUM, os.X_OK):
            raise RuntimeError(f"{CHROMIUM} is missing: run scripts/setup.sh --tests")
        self.profile = tempfile.mkdtemp(prefix="corvane-chromium-")
        commands_in, self._commands = os.pipe()
        self._answers, answers_out = os.pipe()
        args = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={self.profile}", "--remote-debugging-pipe", "about:blank"]
        self.proc = harness._track(subprocess.Popen(
            [sys.executable, "-c", TRAMPOLINE, str(commands_in), str(answers_out), *args],
            pass_fds=(commands_in, answers_out), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        os.close(commands_in)
        os.close(answers_out)
        self._next_id = 0
        self._replies = {}
        self._events = queue.Queue()
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            chunk = os.read(self._answers, 65536)
            if not chunk:
                break
            pending += chunk
            *messages, pending = pending.split(b"\0")
            for raw in messages:
                message = json.loads(raw)
                if "id" in message:
                    with self._cond:
                        self._replies[message["id"]] = message
                        self._cond.notify_all()
                else:
                    self._events.put(message)
        with self._cond:
            self._replies[None] = "closed"
            self._cond.notify_all()

    def send(self, method, params=None, session=None, timeout=30):
        with self._cond:
            self._next_id += 1
            number = self._next_id
        message = {"id": number, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._commands, json.dumps(message).encode("utf-8") + b"\0")
        with self._cond:
            if not self._cond.wait_for(lambda: number in self._replies or None in self._replies, timeout):
                raise TimeoutError(f"no answer to {method}")
            reply = self._replies.pop(number, None)
        if reply is None:
            raise RuntimeError(f"the browser closed before answering {method}")
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply["result"]

    def open_page(self):
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.send("Page.enable", session=session)
        return session

    def navigate(self, session, url, timeout=30):
        self.send("Page.navigate", {"url": url}, session)
        while True:
            event = self._events.get(timeout=timeout)
            if event.get("sessionId") == session and event.get("method") == "Page.loadEventFired":
                return

    def evaluate(self, session, expression):
        """The value of a JavaScript expression (a promise is awaited), or an error for a thrown one."""
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session)
        if "exceptionDetails" in result:
            raise RuntimeError(f"page script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def close(self):
        try:
            if self.proc.poll() is None:
                self.send("Browser.close", timeout=10)
                self.proc.wait(10)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait(10)
            os.close(self._commands)
            shutil.rmtree(self.profile, ignore_errors=True)


class BlankPages:
    """A loopback page server of an origin the program does not list (an ephemeral port)."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(BLANK)))
                self.end_headers()
                self.wfile.write(BLANK)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# A page script: reads /files/IMG_0001.png and tells what the page got to see; when the read is refused,
# also whether the request itself went out (a no-cors request gives an opaque answer).
READ_FILE = f"""
  fetch("{BRIDGE}/files/IMG_0001.png").then(
    async r => ({{read: true, status: r.status, body: btoa(String.fromCharCode(...new Uint8Array(await r.arrayBuffer())))}}),
    async e => ({{read: false, error: e.name,
                 sent: (await fetch("{BRIDGE}/files/IMG_0001.png", {{mode: "no-cors"}})).type}}))
"""


def extension_round_trip(token, data_url):
    return f"""(async () => {{
      const bridge = "{BRIDGE}";
      const token = {json.dumps(token)};
      const json = {{"Content-Type": "application/json", "X-Flow-Bridge-Token": token}};
      const call = async (path, init) => {{
        const r = await fetch(bridge + path, init);
        return {{status: r.status, body: await r.json()}};
      }};
      const health = await call("/health");
      const created = await call("/tasks", {{method: "POST", headers: json,
        body: JSON.stringify({{jobId: "browser-job", sceneId: 3, prompt: "a lighthouse"}})}});
      const claimed = await call("/tasks/next", {{headers: {{"X-Flow-Bridge-Token": token}}}});
      const completed = await call("/tasks/" + claimed.body.id + "/complete", {{method: "POST", headers: json,
        body: JSON.stringify({{resultDataUrl: {json.dumps(data_url)}}})}});
      return {{health, created, claimed, completed}};
    }})()"""


class BridgeInABrowser(unittest.TestCase):
    def test_file_route_by_origin_and_the_extension_round_trip(self):
        profile = harness.Profile()
        with open(os.path.join(profile.downloads, "IMG_0001.png"), "wb") as f:
            f.write(IMAGE)

        def prepare(server):
            server.routes["/blank"] = lambda request: (200, "text/html; charset=utf-8", BLANK)

        app = harness.start_app("smoke", profile=profile, prepare=prepare)
        unlisted = BlankPages()
        browser = None
        try:
            def bridge_up():
                try:
                    with urllib.request.urlopen(BRIDGE + "/health", timeout=5) as response:
                        return response.status == 200
                except OSError:
                    if app.proc.poll() is not None:
                        raise RuntimeError(f"the program ended:\n{app.stderr()}")
                    return False
            harness.wait_until(bridge_up, what="the bridge")
            with open(os.path.join(profile.settings_dir, "flow-bridge-token.txt"), encoding="utf-8") as f:
                token = f.read()

            browser = Browser()
            page = browser.open_page()

            browser.navigate(page, unlisted.origin + "/")
            refused = browser.evaluate(page, READ_FILE)
            # The request goes out (the opaque answer shows it), but the page may not read the answer.
            self.assertEqual(refused, {"read": False, "error": "TypeError", "sent": "opaque"})

            trip = browser.evaluate(page, extension_round_trip(
                token, "data:image/png;base64," + base64.b64encode(IMAGE).decode("ascii")))
            self.assertEqual(trip["health"], {"status": 200, "body": {"service": "corvane-flow-bridge", "success": True}})
            self.assertEqual(trip["created"]["status"], 200, trip)  # only after the preflight let it through
            task_id = trip["created"]["body"]["id"]
            self.assertEqual(trip["claimed"]["body"]["id"], task_id)
            self.assertEqual(trip["claimed"]["body"]["status"], "claimed")
            done = trip["completed"]["body"]
            self.assertEqual(done["status"], "completed", done)
            saved = os.path.join(profile.downloads, "flow-browser-job", f"scene_3_{task_id}.png")
            self.assertEqual(done["result_url"], "file://" + urllib.request.pathname2url(saved))
            with open(saved, "rb") as f:
                self.assertEqual(f.read(), IMAGE)

            browser.navigate(page, harness.FRONTEND + "/blank")
            allowed = browser.evaluate(page, READ_FILE)
            self.assertEqual(allowed, {"read": True, "status": 200, "body": base64.b64encode(IMAGE).decode("ascii")})
        finally:
            if browser:
                browser.close()
            unlisted.close()
            app.kill()
            app.end_sidecars()
            profile.remove()


if __name__ == "__main__":
    harness.main()
