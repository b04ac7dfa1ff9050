"""The example page of `scripts/run.sh --example`, run from the same pieces: examples/serve.py serves it on
127.0.0.1:3000 and the development build (`corvane_dev`) loads it. Its commands answer with the real
ffmpeg and ffprobe on a generated clip, a picked file, a dropped file and the bridge settings, which it
shows without the whole token, and the window plays the clip's proxy; the server prints each answer, which
is what the test reads."""
import json
import os
import subprocess
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_clip_edit import real_tool  # noqa: E402
from test_dialogs import CLIP_EDIT_TITLE, choose_path, dialog_windows, focus  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")


def dev_program_path():
    return harness._env_path("CORVANE_DEV_BIN")


class ExampleServer:
    """examples/serve.py as run.sh starts it; its report lines as ("answer", name, value) and the like."""

    def __init__(self):
        self.cond = threading.Condition()
        self.lines = []
        self.proc = subprocess.Popen([sys.executable, "-u", os.path.join(EXAMPLES, "serve.py")],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("example: serving"):
            self.stop()
            raise RuntimeError(f"the example server did not start: {first}{self.proc.stderr.read()}")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                kind, name, value = line.rstrip("\n").split(" ", 2)
                report = (kind, name, json.loads(value))
            except ValueError:
                report = ("unreadable", "line", line)
            with self.cond:
                self.lines.append(report)
                self.cond.notify_all()

    def reports(self, kind=None, name=None):
        with self.cond:
            return [line for line in self.lines if kind in (None, line[0]) and name in (None, line[1])]

    def wait_for(self, kind, name, timeout=120):
        def found():
            errors = self.reports("error") + self.reports("unreadable")
            if errors:
                raise AssertionError(f"the page reported errors: {errors}")
            return self.reports(kind, name)
        with self.cond:
            if not self.cond.wait_for(found, timeout):
                raise TimeoutError(f"no {kind} {name} within {timeout} s; the page reported {self.lines}")
            return found()[-1][2]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(10)


class Example(unittest.TestCase):
    def setUp(self):
        self.profile = harness.Profile()
        self.addCleanup(self.profile.remove)
        harness.server()  # the machine's window-test lock: the bridge port is shared
        self.server = ExampleServer()
        self.addCleanup(self.server.stop)

    def test_the_example_pages_commands_answer(self):
        clip = os.path.join(self.profile.root, "clip 25.mp4")
        # With sound, so that its proxy is H.264/AAC as the proxies of real videos are.
        subprocess.run([real_tool("ffmpeg"), "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", clip], check=True, timeout=60)
        tools = {name: f'#!/bin/sh\nexec {real_tool(name)} "$@"\n' for name in ("ffmpeg", "ffprobe")}
        app = harness.start_app(profile=self.profile, binary=dev_program_path(), sidecars=tools)
        self.addCleanup(app.end_sidecars)
        self.addCleanup(app.kill)
        window = app.window()
        self.server.wait_for("ready", "page")

        # The bridge settings: the port, and the token only as its first characters and its length.
        with open(os.path.join(self.profile.settings_dir, "flow-bridge-token.txt")) as f:
            token = f.read().strip()
        config = self.server.wait_for("answer", "get_flow_bridge_config")
        self.assertEqual(config, {"port": 17873, "token": f"{token[:5]}… ({len(token)} characters)",
                                  "outputDir": self.profile.downloads})
        self.assertNotIn(token, json.dumps(self.server.lines))

        # The button has the focus: Return opens the dialog, in which the clip is picked.
        def dialog_open():
            out = harness.xdotool("search", "--onlyvisible", "--pid", str(app.pid), "--name", CLIP_EDIT_TITLE,
                                  check=False)
            return out.split()
        for _ in range(3):
            focus(window)
            harness.xdotool("key", "Return")
            try:
                harness.wait_until(dialog_open, timeout=15, what="the dialog")
                break
            except TimeoutError:
                continue
        choose_path(dialog_windows(app, CLIP_EDIT_TITLE)[0], clip,
                    lambda: self.server.reports("answer", "select_clip_edit_video_file"))
        self.assertEqual(self.server.wait_for("answer", "select_clip_edit_video_file"), clip)
        self.assertEqual(self.server.wait_for("answer", "probe_clip_edit_video_fps"), 25)
        proxy = self.server.wait_for("answer", "create_clip_edit_source_proxy_video_file")
        self.assertGreater(os.path.getsize(proxy), 0)
        # Kept in the program's cache folder, beside the web view's, which the local-file protocol refuses.
        self.assertEqual(os.path.dirname(proxy), os.path.join(self.profile.xdg_cache, "corvane", "clip_edit_preview"))
        self.assertEqual(self.server.wait_for("fetch", "convertFileSrc"),
                         {"status": 206, "type": "video/mp4", "size": os.path.getsize(proxy)})
        streams = subprocess.run([real_tool("ffprobe"), "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                  proxy], capture_output=True, text=True, check=True, timeout=60).stdout.split()
        self.assertEqual(streams, ["h264", "aac"])
        # The window plays it: the player's time moves on after it says it plays (the page reports an
        # error instead when the web engine cannot decode it).
        self.assertGreater(self.server.wait_for("playing", "proxy")["currentTime"], 0)

        # A file dropped on the window reaches the page, which takes it as its video too.
        dropped = subprocess.run([harness.drag_source_path(), window, "400", "300", "drop", "text/uri-list",
                                  "file://" + urllib.parse.quote(os.fsencode(clip)) + "\r\n"],
                                 capture_output=True, timeout=120)
        self.assertEqual(dropped.returncode, 0, dropped.stderr)
        self.assertEqual(self.server.wait_for("event", "file-drop"), {"paths": [clip], "position": {"x": 400, "y": 300}})
        harness.wait_until(lambda: len(self.server.reports("answer", "probe_clip_edit_video_fps")) == 2,
                           what="the dropped video's frame rate")

        app.close()
        self.assertEqual(app.wait(), 0, app.stderr())
        self.assertEqual(self.server.reports("error") + self.server.reports("unreadable"), [])


if __name__ == "__main__":
    harness.main()
