"""The bridge token given in the environment stays the program's own: no process the program starts
(the web engine's processes, the default URL handler, the sidecars) has it in its environment, the bridge
still answers to it, and no log line shows it."""
import os
import secrets
import sys
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BRIDGE = "http://127.0.0.1:17873"


def environ_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read()
    except OSError:
        return None  # gone meanwhile


class BridgeTokenEnvironment(unittest.TestCase):
    def test_no_process_the_program_starts_inherits_the_token(self):
        token = "flow-" + secrets.token_hex(16)
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        opened = profile.fake_url_opener()
        app = harness.start_app("bridge_token_env", profile=profile, env={"TIDEWELL_FLOW_BRIDGE_TOKEN": token})
        try:
            harness.server().wait_for_result(lambda r: r.get("done"))
            harness.wait_until(lambda: os.path.exists(opened) and os.path.exists(profile.url_opener_environ),
                               what="the default URL handler")
            with open(profile.url_opener_environ, "rb") as f:
                opener_environ = f.read()
            self.assertIn(b"HOME=", opener_environ)
            self.assertFalse(token.encode() in opener_environ, "the URL handler inherited the token")

            children = harness.wait_until(
                lambda: (lambda d: d if any("WebKitWebProcess" in " ".join(a) for _, a in d)
                         and any(harness.WORKER_FLAG in a for _, a in d) else None)(app.descendants()),
                what="the web process and the preview worker")
            looked_at = 0
            for pid, argv in children:
                environ = environ_of(pid)
                if environ is None:
                    continue
                looked_at += 1
                self.assertFalse(token.encode() in environ, f"pid {pid} inherited the token: {' '.join(argv)}")
            self.assertGreaterEqual(looked_at, 2)

            # Taken out of the environment, not lost: the bridge answers to it.
            request = urllib.request.Request(f"{BRIDGE}/tasks/next", headers={"X-Flow-Bridge-Token": token})
            with urllib.request.urlopen(request, timeout=30) as answer:
                self.assertEqual(answer.status, 200)
            refused = urllib.request.Request(f"{BRIDGE}/tasks/next/{token}", headers={"X-Flow-Bridge-Token": "x"})
            with self.assertRaises(urllib.error.HTTPError) as caught:
                urllib.request.urlopen(refused, timeout=30)
            self.assertEqual(caught.exception.code, 401)
            harness.wait_until(lambda: "invalid token for" in app.stderr(), what="the refusal line")
        finally:
            try:
                app.close()
                app.wait()
            finally:
                app.kill()
                app.end_sidecars()
        self.assertFalse(token in app.stderr(), "a log line shows the token")


if __name__ == "__main__":
    harness.main()
