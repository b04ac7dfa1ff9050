"""However the program ends, its children and theirs end with it: killed outright (SIGKILL) or by a signal
its exit path does not take (SIGQUIT, whose handler only says why) during an export and a playback
encode; or losing its display or its window during an export, in which case it takes its exit path (no
staged file left, and the log's last line says why). A guardian killed by a user is logged, and the exit
path still ends what starts afterwards."""
import json
import os
import resource
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_dialogs import answers, choose_path, dialog_windows  # noqa: E402

FAKES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fakes")
EXPORT_TITLE = "저장할 폴더 선택"

# ffmpeg that starts a child of its own, records both pids, writes part of its output (its last
# argument, after "file:") and never finishes.
SLOW_FFMPEG = """#!/usr/bin/env python3
import json, os, subprocess, sys, time
child = subprocess.Popen(["sleep", "600"])
with open(os.environ["SLOW_FFMPEG_PIDS"] + ".part", "w") as f:
    json.dump([os.getpid(), child.pid], f)
os.rename(os.environ["SLOW_FFMPEG_PIDS"] + ".part", os.environ["SLOW_FFMPEG_PIDS"])
with open(sys.argv[-1][len("file:"):], "wb") as f:
    f.write(b"half a playback")
time.sleep(600)
"""


def renderer_pids(log):
    """The renderer's pid and its child's, once both are logged."""
    try:
        with open(log, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return None
    pid = next((e["pid"] for e in entries if "pid" in e), None)
    child = next((e["child_pid"] for e in entries if "child_pid" in e), None)
    return [pid, child] if pid and child else None


def hidden(folder):
    return [name for name in os.listdir(folder) if name.startswith(".corvane-")]


class AbruptEnd(unittest.TestCase):
    def setUp(self):
        # SIGQUIT would otherwise leave a core file of the whole web view behind.
        resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
        self.profile = harness.Profile()
        self.addCleanup(self.profile.remove)

    def start_export(self, root, extra_calls=(), sidecars=None, env=None, before=None):
        """Starts the program on an export into root/exports (holding an earlier export) whose renderer
        writes half a video, starts a child and never finishes; `extra_calls` run beside it, and
        `before(app)` before it, once the window shows. Answers the program, the export folder and the
        renderer's pid and its child's."""
        source = os.path.join(root, "source.mp4")
        with open(source, "wb") as f:
            f.write(b"video")
        exports = os.path.join(root, "exports")
        os.makedirs(exports)
        with open(os.path.join(exports, "clip_edit_export.mp4"), "wb") as f:
            f.write(b"an earlier export")
        script = os.path.join(root, "renderer-script.json")
        with open(script, "w") as f:
            json.dump({"write": "half a video", "child": 600, "sleep": 600}, f)
        log = os.path.join(root, "renderer-log.jsonl")
        with open(os.path.join(FAKES, "media_bridge.py")) as f:
            renderer = f.read()
        calls = [{"tag": "export", "command": "export_clip_edit_video",
                  "args": {"path": source, "segments": [[0, 1]]}}, *extra_calls]
        app = harness.start_app("dialogs", profile=self.profile,
                                sidecars={"media_bridge": renderer, **(sidecars or {})},
                                env={"FAKE_CLIP_SCRIPT": script, "FAKE_SIDECAR_LOG": log, **(env or {})},
                                prepare=harness.serve_plan([calls]))
        self.addCleanup(app.end_sidecars)
        self.addCleanup(app.kill)
        app.window()
        if before:
            before(app)
        choose_path(dialog_windows(app, EXPORT_TITLE)[0], exports,
                    lambda: hidden(exports) and renderer_pids(log))
        pids = renderer_pids(log)
        for pid in pids:
            self.addCleanup(harness.kill_pid, pid)
        return app, exports, pids

    def test_killed_outright_during_an_export_and_a_playback_encode(self):
        for ending in (signal.SIGKILL, signal.SIGQUIT):
            with self.subTest(ending=ending.name):
                root = os.path.join(self.profile.root, ending.name)
                tts = os.path.join(root, "tts")
                os.makedirs(tts)
                speech = os.path.join(root, "speech.mp3")
                with open(speech, "wb") as f:
                    f.write(b"speech")
                ffmpeg_pids = os.path.join(root, "ffmpeg.pids")
                app, _, pids = self.start_export(
                    root, [{"tag": "tts", "command": "generate_shopping_tts_playback_audio",
                            "args": {"sourceUrl": speech, "outputDir": tts, "playbackRate": 1}}],
                    sidecars={"ffmpeg": SLOW_FFMPEG}, env={"SLOW_FFMPEG_PIDS": ffmpeg_pids})
                harness.wait_until(lambda: os.path.exists(ffmpeg_pids), 30, what="the playback encode to start")
                with open(ffmpeg_pids) as f:
                    pids += json.load(f)
                for pid in pids[2:]:
                    self.addCleanup(harness.kill_pid, pid)
                everything = [pid for pid, _ in app.descendants()]
                self.assertTrue(set(pids) <= set(everything), (pids, everything))

                os.kill(app.pid, ending)
                self.assertEqual(app.wait(), -ending, app.stderr())
                ended = time.monotonic()
                if ending == signal.SIGQUIT:
                    self.assertEqual(app.stderr().splitlines()[-1], "[exit] the program ends: SIGQUIT")
                harness.wait_until(lambda: not any(harness.pid_alive(pid) for pid in everything),
                                   max(0.0, ended + 3 - time.monotonic()),
                                   what="every child and grandchild to be ended")
                self.assertEqual(answers(), [])

    def test_the_display_or_the_window_lost_during_an_export_takes_the_exit_path(self):
        def display_ended(app):
            xvfb.terminate()
            xvfb.wait(10)

        cases = [
            # what happens, the cause the last line names, the status
            (display_ended, "the connection to the display was lost", 1),
            # Another program that kills the window's client (XKillClient) ends the same connection.
            (lambda app: harness.xdotool("windowkill", app.window()), "the connection to the display was lost", 1),
            (lambda app: app.destroy_window(), "the window was destroyed by another program", 0),
        ]
        for index, (end, cause, status) in enumerate(cases):
            with self.subTest(cause=cause, status=status):
                # A display of its own, since it may be ended or lose a client.
                xvfb, display = harness.start_xvfb()
                shared = os.environ.get("DISPLAY")
                os.environ["DISPLAY"] = display
                try:
                    root = os.path.join(self.profile.root, f"case-{index}")
                    os.makedirs(root)
                    app, exports, pids = self.start_export(root)
                    end(app)
                    self.assertEqual(app.wait(), status, app.stderr())
                    ended = time.monotonic()
                    harness.wait_until(lambda: not any(harness.pid_alive(pid) for pid in pids),
                                       max(0.0, ended + 3 - time.monotonic()),
                                       what="the renderer and its child to be ended")
                    lines = app.stderr().splitlines()
                    self.assertEqual([line for line in lines if line.startswith("[exit] ")],
                                     [f"[exit] the program ends: {cause}"])
                    self.assertEqual(lines[-1], f"[exit] the program ends: {cause}")
                    self.assertEqual(os.listdir(exports), ["clip_edit_export.mp4"])
                    with open(os.path.join(exports, "clip_edit_export.mp4"), "rb") as f:
                        self.assertEqual(f.read(), b"an earlier export")
                finally:
                    if shared:
                        os.environ["DISPLAY"] = shared
                    else:
                        os.environ.pop("DISPLAY")
                    xvfb.terminate()
                    xvfb.wait(10)

    def test_a_killed_guardian_is_logged_and_the_exit_path_still_ends_what_starts_afterwards(self):
        ended_line = "[guardian] the guardian ended (killed by SIGKILL): "

        def kill_guardian(app):
            guardians = [pid for pid, _ in app.descendants() if comm(pid) == "corvane-guard"]
            self.assertEqual(len(guardians), 1, app.descendants())
            os.kill(guardians[0], signal.SIGKILL)
            harness.wait_until(lambda: ended_line in app.stderr(), 30, what="the guardian's end to be logged")
        app, exports, pids = self.start_export(self.profile.root, before=kill_guardian)
        os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.wait(), -signal.SIGTERM, app.stderr())
        ended = time.monotonic()
        harness.wait_until(lambda: not any(harness.pid_alive(pid) for pid in pids),
                           max(0.0, ended + 3 - time.monotonic()), what="the renderer and its child to be ended")
        # Its end said once, and nothing started afterwards was offered to it.
        guardian_lines = [line for line in app.stderr().splitlines() if line.startswith("[guardian]")]
        self.assertEqual(len(guardian_lines), 1, guardian_lines)
        self.assertTrue(guardian_lines[0].startswith(ended_line), guardian_lines)
        self.assertEqual(os.listdir(exports), ["clip_edit_export.mp4"])


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


if __name__ == "__main__":
    harness.main()
