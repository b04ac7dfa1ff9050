"""Drags from another program dropped on the window (an X drag source of our own speaks the drop
protocol to it): links never take the window away, and local files reach the page as the program's
events; with the engine's own drop handling, a drop still never navigates."""
import os
import subprocess
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

LINK = harness.FRONTEND + "/dragged-link"


def file_uri(path):
    return "file://" + urllib.parse.quote(os.fsencode(path))


class Drops(unittest.TestCase):
    def setUp(self):
        self.profile = harness.Profile()
        self.addCleanup(self.profile.remove)
        self.go = threading.Event()
        self.addCleanup(self.go.set)

    def start(self, binary=None):
        def prepare(server):
            # The page waits on /go until the drags are done, then shows it is still there.
            server.routes["/go"] = lambda request: (self.go.wait(120), (200, "text/plain", b"go"))[1]
        app = harness.start_app("drops", profile=self.profile, binary=binary, prepare=prepare)
        self.addCleanup(app.end_sidecars)
        self.addCleanup(app.kill)
        self.window = app.window()
        harness.server().wait_for_result(lambda r: r.get("ready"))
        return app

    def drag(self, x, y, how, *offers):
        out = subprocess.run([harness.drag_source_path(), self.window, str(x), str(y), how, *offers],
                             capture_output=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        return [line for line in out.stdout.decode().splitlines() if not line.startswith("sent ")]

    def drag_link(self):
        return self.drag(300, 200, "drop", "text/uri-list", LINK + "\r\n", "_NETSCAPE_URL", LINK + "\nA link")

    def finish(self, app):
        """The page is still the one the window opened and still calls the program."""
        self.go.set()
        done = harness.server().wait_for_result()
        self.assertEqual(done["href"], harness.FRONTEND + "/")
        called = next(r for r in harness.server().results if r.get("call") == "plugin:app|name")
        self.assertEqual((called.get("resolved"), called["value"]), (True, "Corvane"), called)
        requests = [r.line for r in harness.server().requests]
        self.assertNotIn("GET /dragged-link", requests)
        self.assertEqual(requests.count("GET /"), 1, requests)
        app.close()
        self.assertEqual(app.wait(), 0, app.stderr())

    def events(self):
        return [(r["event"], r["payload"]) for r in harness.server().results if "event" in r]

    def test_a_link_is_refused_and_local_files_reach_the_page_as_events(self):
        named = os.path.join(self.profile.root, "드롭 파일.txt")
        raw = os.path.join(self.profile.root.encode(), b"raw \xff.txt")
        for path in (named, raw):
            open(path, "wb").close()
        app = self.start()

        self.assertEqual(self.drag_link(), ["status accept=0", "left"])

        # Held over the window and taken away again.
        self.assertEqual(self.drag(310, 220, "leave", "text/uri-list", file_uri(named) + "\r\n"),
                         ["status accept=1", "left"])
        cancelled = {"paths": [named], "position": {"x": 310, "y": 220}}
        harness.wait_until(lambda: ("file-drop-cancelled", cancelled) in self.events(), what="the cancel event")

        # Dropped: only this machine's files count, named in full (a name that is not UTF-8 in its display
        # form); a web link and a file of another host in the same drag are left out.
        uris = [file_uri(named), LINK, "file://elsewhere.test/etc/hostname", file_uri(raw)]
        self.assertEqual(self.drag(400, 300, "drop", "text/uri-list", "\r\n".join(uris) + "\r\n"),
                         ["status accept=1", "finished accept=1"])
        dropped = {"paths": [named, os.path.join(self.profile.root, "raw \ufffd.txt")], "position": {"x": 400, "y": 300}}
        harness.wait_until(lambda: ("file-drop", dropped) in self.events(), what="the drop event")

        self.assertEqual(self.events(), [("file-drop-hover", cancelled), ("file-drop-cancelled", cancelled),
                                         ("file-drop-hover", dropped), ("file-drop", dropped)])
        self.finish(app)

    def test_with_the_engines_own_handling_a_drop_still_never_navigates(self):
        app = self.start(binary=harness.engine_drops_program_path())
        listed = os.path.join(self.profile.root, "listed.txt")
        open(listed, "wb").close()

        # The engine takes both drops, and neither shows anything else in the window.
        self.assertEqual(self.drag_link(), ["status accept=1", "finished accept=1"])
        self.assertEqual(self.drag(300, 200, "drop", "text/uri-list", file_uri(listed) + "\r\n"),
                         ["status accept=1", "finished accept=1"])
        self.finish(app)
        self.assertEqual(self.events(), [])


if __name__ == "__main__":
    harness.main()
