"""Clip-edit commands through the window: the frame-rate probe with the real ffprobe on a generated clip,
and an export into a folder picked in the native dialog (the fake renderer writes the file)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_dialogs import answers, choose_path, dialog_windows, press, wait_for_answer  # noqa: E402

FAKES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fakes")
EXPORT_TITLE = "저장할 폴더 선택"


def real_tool(name):
    path = shutil.which(name)
    if not path:
        raise RuntimeError(f"{name} is missing: install ffmpeg")
    return path


class ClipEdit(unittest.TestCase):
    def setUp(self):
        self.profile = harness.Profile()
        self.addCleanup(self.profile.remove)

    def test_the_frame_rate_of_a_real_clip(self):
        clip = os.path.join(self.profile.root, "clip 25.mp4")
        subprocess.run([real_tool("ffmpeg"), "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.5",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip], check=True, timeout=60)
        ffprobe = f'#!/bin/sh\nexec {real_tool("ffprobe")} "$@"\n'
        run = harness.run_app("dialogs", profile=self.profile, sidecars={"ffprobe": ffprobe}, prepare=harness.serve_plan(
            [[{"tag": "fps", "command": "probe_clip_edit_video_fps", "args": {"path": clip}}]]))
        self.assertEqual(run.status, 0, run.stderr)
        fps = next(r for r in run.results if r.get("tag") == "fps")
        self.assertEqual((fps.get("resolved"), fps["value"]), (True, 25), fps)

    def test_export_into_a_picked_folder(self):
        source = os.path.join(self.profile.root, "source.mp4")
        with open(source, "wb") as f:
            f.write(b"video")
        folder = os.path.join(self.profile.root, "exports")
        os.makedirs(folder)
        target = os.path.join(folder, "clip_edit_export.mp4")
        script = os.path.join(self.profile.root, "renderer-script.json")

        def renderer_does(behaviour):
            with open(script, "w") as f:
                json.dump(behaviour, f)

        def read(path):
            with open(path, "rb") as f:
                return f.read()

        renderer_does({})
        with open(os.path.join(FAKES, "media_bridge.py")) as f:
            renderer = f.read()
        export = {"command": "export_clip_edit_video", "args": {"path": source, "segments": [[0, 1.5]]}}
        app = harness.start_app("dialogs", profile=self.profile, sidecars={"media_bridge": renderer},
                                env={"FAKE_CLIP_SCRIPT": script},
                                prepare=harness.serve_plan([[dict(export, tag="saved")], [dict(export, tag="failed")],
                                                            [dict(export, tag="cancelled")]]))
        self.addCleanup(app.end_sidecars)
        self.addCleanup(app.kill)
        app.window()

        choose_path(dialog_windows(app, EXPORT_TITLE)[0], folder, lambda: answers("saved"))
        saved = wait_for_answer("saved")
        self.assertEqual((saved.get("resolved"), saved["value"]), (True, target), saved)
        self.assertEqual(read(target), b"rendered --clip-edit-export")

        # The next renderer writes part of a file and fails: the first export stays as it was.
        renderer_does({"write": "half a video", "exit": 1})
        choose_path(dialog_windows(app, EXPORT_TITLE)[0], folder, lambda: answers("failed"))
        failed = wait_for_answer("failed")
        self.assertEqual((failed.get("rejected"), failed["value"]), (True, "영상 저장에 실패했습니다."), failed)
        self.assertEqual(read(target), b"rendered --clip-edit-export")
        self.assertEqual(os.listdir(folder), ["clip_edit_export.mp4"])

        press(dialog_windows(app, EXPORT_TITLE)[0], "Escape", lambda: answers("cancelled"))
        cancelled = wait_for_answer("cancelled")
        self.assertEqual((cancelled.get("rejected"), cancelled["value"]), (True, "폴더를 선택하지 않았습니다."), cancelled)

        harness.server().wait_for_result()
        app.close()
        self.assertEqual(app.wait(), 0, app.stderr())
        self.assertIn("[clip-edit] Native 저장 요청: 구간 1개, 합계 1.500초", app.stderr())

    def test_both_exports_into_a_folder_whose_name_is_not_utf8(self):
        source = os.path.join(self.profile.root, "source.mp4")
        with open(source, "wb") as f:
            f.write(b"video")
        folder = os.path.join(os.fsencode(self.profile.root), b"exp\xffdir")
        os.makedirs(folder)
        target = os.path.join(folder, b"clip_edit_export.mp4")
        # The page gets the path as text; the file lands in the folder itself.
        answer = os.path.join(self.profile.root, "exp\ufffddir", "clip_edit_export.mp4")
        with open(os.path.join(FAKES, "media_bridge.py")) as f:
            renderer = f.read()
        app = harness.start_app("dialogs", profile=self.profile, sidecars={"media_bridge": renderer},
                                prepare=harness.serve_plan([
                                    [{"tag": "rendered", "command": "export_clip_edit_video",
                                      "args": {"path": source, "segments": [[0, 1]]}}],
                                    [{"tag": "copied", "command": "export_cached_clip_edit_video",
                                      "args": {"previewPath": source}}]]))
        self.addCleanup(app.end_sidecars)
        self.addCleanup(app.kill)
        app.window()
        # The location entry takes a file address, whose escapes can name any byte.
        location = "file://" + urllib.parse.quote(folder) + "/"

        choose_path(dialog_windows(app, EXPORT_TITLE)[0], location, lambda: answers("rendered"))
        rendered = wait_for_answer("rendered")
        self.assertEqual((rendered.get("resolved"), rendered["value"]), (True, answer), rendered)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"rendered --clip-edit-export")

        choose_path(dialog_windows(app, EXPORT_TITLE)[0], location, lambda: answers("copied"))
        copied = wait_for_answer("copied")
        self.assertEqual((copied.get("resolved"), copied["value"]), (True, answer), copied)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"video")
        self.assertEqual(os.listdir(folder), [b"clip_edit_export.mp4"])

        harness.server().wait_for_result()
        app.close()
        self.assertEqual(app.wait(), 0, app.stderr())

    def test_closing_the_window_or_a_stop_signal_ends_a_long_export_and_keeps_the_earlier_file(self):
        for ending in ("close", signal.SIGTERM):
            with self.subTest(ending=getattr(ending, "name", ending)):
                self.end_during_a_long_export(ending)

    def end_during_a_long_export(self, ending):
        root = tempfile.mkdtemp(dir=self.profile.root)
        source = os.path.join(root, "source.mp4")
        with open(source, "wb") as f:
            f.write(b"video")
        folder = os.path.join(root, "exports")
        os.makedirs(folder)
        target = os.path.join(folder, "clip_edit_export.mp4")
        with open(target, "wb") as f:
            f.write(b"an earlier export")
        script = os.path.join(root, "renderer-script.json")
        with open(script, "w") as f:
            json.dump({"write": "half a video", "sleep": 300}, f)
        log = os.path.join(root, "renderer-log.jsonl")
        with open(os.path.join(FAKES, "media_bridge.py")) as f:
            renderer = f.read()
        export = {"tag": "long", "command": "export_clip_edit_video",
                  "args": {"path": source, "segments": [[0, 1.5]]}}
        app = harness.start_app("dialogs", profile=self.profile, sidecars={"media_bridge": renderer},
                                env={"FAKE_CLIP_SCRIPT": script, "FAKE_SIDECAR_LOG": log},
                                prepare=harness.serve_plan([[export]]))
        self.addCleanup(app.end_sidecars)
        self.addCleanup(app.kill)
        app.window()

        def half_written():
            # The renderer writes the target's name in a private folder beside it.
            staged = [name for name in os.listdir(folder) if name.startswith(".corvane-")]
            if not staged:
                return False
            try:
                with open(os.path.join(folder, staged[0], "clip_edit_export.mp4"), "rb") as f:
                    return f.read() == b"half a video"
            except FileNotFoundError:
                return False
        choose_path(dialog_windows(app, EXPORT_TITLE)[0], folder, half_written)
        with open(log, encoding="utf-8") as f:
            renderer_pid = [json.loads(line) for line in f if line.strip()][0]["pid"]
        self.addCleanup(harness.kill_pid, renderer_pid)
        children = [pid for pid, _ in app.descendants()]
        self.assertIn(renderer_pid, children)

        if ending == "close":
            app.close()
            self.assertEqual(app.wait(), 0, app.stderr())
        else:
            os.kill(app.pid, ending)
            ended = time.monotonic()
            # Killed by the signal itself, as the program would have been without its clean-up.
            self.assertEqual(app.wait(), -ending, app.stderr())
            harness.wait_until(lambda: not any(harness.pid_alive(pid) for pid in children),
                               max(0.0, ended + 3 - time.monotonic()), what="every child to be ended")
        harness.wait_until(lambda: not harness.pid_alive(renderer_pid), 15, what="the renderer to be ended")
        self.assertEqual(os.listdir(folder), ["clip_edit_export.mp4"])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"an earlier export")
        self.assertEqual(answers("long"), [])


if __name__ == "__main__":
    harness.main()
