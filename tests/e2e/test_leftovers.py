"""Start-up: the staged files a killed program left beside their targets are removed from the folders they
live in, while one still held by a running writer, and everything else, is left alone; also in the
folders the user picked, which the program remembers from the run that was killed."""
import http.server
import json
import os
import signal
import socketserver
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_dialogs import answers, choose_path, dialog_windows  # noqa: E402

FAKES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fakes")
EXPORT_TITLE = "저장할 폴더 선택"

# ffmpeg that writes part of its output (its last argument, after "file:"), records its pid and never
# finishes.
SLOW_FFMPEG = """#!/usr/bin/env python3
import os, sys, time
with open(os.environ["SLOW_FFMPEG_PID"], "w") as f:
    f.write(str(os.getpid()))
out = sys.argv[-1][len("file:"):]
with open(out, "wb") as f:
    f.write(b"half a playback")
time.sleep(600)
"""


class StalledDownloads(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Loopback server whose answers promise 1000 bytes, send 10 and then nothing."""
    daemon_threads = True

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response_only(200)
                self.send_header("Content-Type", "video/mp4")
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"x" * 10)
                self.wfile.flush()
                time.sleep(600)
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"

# Holds the lock a writer holds on its staged file, as another copy of the program would.
HOLDER = """import fcntl, sys, time
f = open(sys.argv[1], "rb")
fcntl.flock(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(600)
"""


def plant(path, content=b"partial"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    past = time.time() - 600
    os.utime(path, (past, past))


def folder_identity(folder):
    """The program's text for a folder it made: device, inode, birth time in nanoseconds (0 where the file
    system keeps none) and name."""
    st = os.stat(folder)
    born = subprocess.run(["stat", "-c", "%.9W", folder], capture_output=True, text=True, check=True).stdout.strip()
    seconds, _, nanoseconds = born.partition(".")
    born_ns = int(seconds) * 10**9 + int(nanoseconds or 0) if seconds.isdigit() else 0
    return f"{st.st_dev} {st.st_ino} {born_ns} {os.path.basename(folder)}"


def zombie_children(pid):
    zombies = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            zombies += [child for child in map(int, f.read().split()) if not harness.pid_alive(child)]
    return zombies


def tree(folder):
    found = set()
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


class Leftovers(unittest.TestCase):
    def test_leftovers_beside_their_targets_are_gone_after_start_and_nothing_else_is_touched(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        tmp, downloads, settings = profile.tmpdir, profile.downloads, profile.settings_dir
        work = os.path.join(profile.xdg_runtime, "corvane")
        preview = os.path.join(work, "clip_edit_preview")
        source_proxies = os.path.join(profile.xdg_cache, "corvane", "clip_edit_preview")
        proxies = os.path.join(profile.xdg_cache, "corvane", "shopping_gemini_video_proxy")
        job = os.path.join(downloads, "flow-job-1")  # the bridge's output folder is Downloads here
        for folder in (preview, source_proxies, proxies, settings):
            os.makedirs(folder, mode=0o700)
        # The folder a killed run made for itself in the temp folder (no runtime folder then), marked as the
        # program marks it, and a folder of the user's that someone renamed to such a name.
        killed_run = os.path.join(tmp, "corvane-run-0123456789abcdef")
        renamed = os.path.join(tmp, "corvane-run-1123456789abcdef")
        for folder in (killed_run, renamed):
            os.makedirs(os.path.join(folder, "clip_edit_preview"), mode=0o700)
            os.chmod(folder, 0o700)
        with open(os.path.join(killed_run, ".corvane-run"), "w") as f:
            f.write(folder_identity(killed_run))

        removed = [
            os.path.join(settings, ".corvane-0123456789abcdef"),  # a settings write
            os.path.join(work, ".corvane-1123456789abcdef.mp3"),  # speech-to-text audio
            os.path.join(source_proxies, ".corvane-2123456789abcdef.mp4"),  # a source proxy's build
            os.path.join(preview, "longform_preview_1700000000001.mp4"),  # a preview written in place...
            os.path.join(preview, ".corvane-3123456789abcdef.in-place"),  # ...and the lock naming it
            os.path.join(proxies, "shopping-gemini-720p-1700000000002.mp4"),
            os.path.join(proxies, ".corvane-4123456789abcdef.in-place"),
            os.path.join(downloads, ".corvane-5123456789abcdef.wav"),  # a TTS playback file
            os.path.join(job, ".corvane-6123456789abcdef"),  # a result image
            os.path.join(job, "refer", "flow_1_1", ".corvane-7123456789abcdef"),  # a reference image
            os.path.join(killed_run, "clip_edit_preview", "longform_preview_1700000000003.mp4"),
        ]
        for path in removed:
            plant(path)
        for lock, written in ((removed[4], removed[3]), (removed[6], removed[5])):
            plant(lock, os.path.basename(written).encode())
        kept = [
            os.path.join(preview, "longform_preview_1700000000000.mp4"),  # a finished preview
            os.path.join(source_proxies, "source_proxy_v3_0000000000000001_480p.mp4"),
            os.path.join(downloads, "tts_playback_1_0x.wav"),
            os.path.join(downloads, ".notes.txt.0123456789abcdef.tmp"),  # someone else's
            os.path.join(downloads, ".corvane-8123456789abcdef.mp4"),  # held by a running writer
            os.path.join(job, "scene_1_flow_1_1.png"),
            os.path.join(tmp, "other-program.tmp"),
            os.path.join(renamed, "clip_edit_preview", "longform_preview_1700000000004.mp4"),
        ]
        for path in kept:
            plant(path)
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, kept[4]], stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        plant(kept[4])  # aged while held: only the lock keeps it
        before = {folder: tree(folder) for folder in (preview, source_proxies, proxies, downloads)}

        def swept(app):
            harness.wait_until(lambda: not any(os.path.lexists(path) for path in removed + [killed_run]), 30,
                               what="the leftovers to be removed")
            # Its work done, the sweep's process is reaped though nobody waits for it.
            harness.wait_until(lambda: not zombie_children(app.pid), 30, what="no zombie among the children")
        run = harness.run_app("smoke", profile=profile, until=swept)
        self.assertEqual(run.status, 0, run.stderr)
        # The run had a runtime folder, so it made no folder of its own in the temp folder.
        self.assertEqual(sorted(name for name in os.listdir(tmp) if name.startswith("corvane-run-")),
                         [os.path.basename(renamed)])
        for path in kept:
            self.assertTrue(os.path.exists(path), path)
        for folder, names in before.items():
            gone = {os.path.relpath(path, folder) for path in removed if path.startswith(folder + os.sep)}
            self.assertEqual(tree(folder), names - gone, folder)


    def test_a_killed_program_leaves_nothing_hidden_in_the_folders_the_user_picked(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        root = profile.root
        source = os.path.join(root, "source.mp4")
        speech = os.path.join(root, "speech.mp3")
        for path, content in ((source, b"video"), (speech, b"speech")):
            with open(path, "wb") as f:
                f.write(content)
        exports, base, tts = (os.path.join(root, name) for name in ("exports", "scenes", "tts"))
        project = os.path.join(base, "project")
        for folder in (exports, project, tts):
            os.makedirs(folder)
        earlier = os.path.join(exports, "clip_edit_export.mp4")
        with open(earlier, "wb") as f:
            f.write(b"an earlier export")
        downloads = StalledDownloads()
        self.addCleanup(downloads.server_close)
        self.addCleanup(downloads.shutdown)

        script = os.path.join(root, "renderer-script.json")
        with open(script, "w") as f:
            json.dump({"write": "half a video", "sleep": 600}, f)
        renderer_log = os.path.join(root, "renderer-log.jsonl")
        ffmpeg_pid = os.path.join(root, "ffmpeg.pid")
        with open(os.path.join(FAKES, "media_bridge.py")) as f:
            renderer = f.read()
        calls = [
            {"tag": "export", "command": "export_clip_edit_video", "args": {"path": source, "segments": [[0, 1]]}},
            {"tag": "scenes", "command": "save_scene_videos_bulk",
             "args": {"args": {"baseDir": base, "projectFolder": "project",
                               "videos": [{"sceneId": 1, "url": downloads.url("/scene.mp4")}]}}},
            {"tag": "tts", "command": "generate_shopping_tts_playback_audio",
             "args": {"sourceUrl": speech, "outputDir": tts, "playbackRate": 1}},
        ]
        app = harness.start_app("dialogs", profile=profile, sidecars={"media_bridge": renderer, "ffmpeg": SLOW_FFMPEG},
                                env={"FAKE_CLIP_SCRIPT": script, "FAKE_SIDECAR_LOG": renderer_log,
                                     "SLOW_FFMPEG_PID": ffmpeg_pid},
                                prepare=harness.serve_plan([calls]))
        self.addCleanup(app.kill)
        app.window()

        def hidden(folder):
            return [name for name in os.listdir(folder) if name.startswith(".corvane-")]

        def half_written(folder, name):
            return any(os.path.exists(os.path.join(folder, entry, name)) for entry in hidden(folder))
        choose_path(dialog_windows(app, EXPORT_TITLE)[0], exports,
                    lambda: half_written(exports, "clip_edit_export.mp4"))
        harness.wait_until(lambda: half_written(project, "scene_001.mp4") and half_written(tts, "tts_playback_1_0x.wav"),
                           30, what="the scene and the playback to be half written")
        app.kill()
        self.assertEqual(app.status, -signal.SIGKILL)
        with open(renderer_log) as f:
            children = [json.loads(line)["pid"] for line in f if line.strip()]
        with open(ffmpeg_pid) as f:
            children.append(int(f.read()))
        for pid in children:
            harness.kill_pid(pid)
        self.assertEqual(answers(), [])

        # What the killed run left, aged past the moment a live writer may take to lock it; and files of
        # the user's that only look like it.
        left = {folder: hidden(folder) for folder in (exports, project, tts)}
        for folder, names in left.items():
            self.assertEqual(len(names), 1, (folder, names))
            past = time.time() - 600
            os.utime(os.path.join(folder, names[0]), (past, past))
        look_alikes = [
            os.path.join(exports, ".corvane-notes.txt"),
            os.path.join(project, ".corvane-0123456789ABCDEF"),
            os.path.join(tts, ".corvane-0123456789abcdef-old"),
        ]
        for path in look_alikes:
            plant(path, b"the user's own")
        shared_folder = os.path.join(tts, ".corvane-fedcba9876543210")  # another user may enter it
        os.mkdir(shared_folder, 0o755)
        os.chmod(shared_folder, 0o755)
        plant(os.path.join(shared_folder, "inside.txt"), b"kept")
        os.utime(shared_folder, (time.time() - 600, time.time() - 600))

        def swept(app):
            harness.wait_until(lambda: not any(os.path.lexists(os.path.join(folder, names[0]))
                                               for folder, names in left.items()),
                               30, what="the killed run's leftovers to be removed")
        run = harness.run_app("smoke", profile=profile, until=swept)
        self.assertEqual(run.status, 0, run.stderr)
        for path in look_alikes + [os.path.join(shared_folder, "inside.txt")]:
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"the user's own" if path in look_alikes else b"kept", path)
        with open(earlier, "rb") as f:
            self.assertEqual(f.read(), b"an earlier export")
        self.assertEqual(sorted(os.listdir(exports)), [".corvane-notes.txt", "clip_edit_export.mp4"])
        self.assertEqual(sorted(os.listdir(project)), [".corvane-0123456789ABCDEF"])
        self.assertEqual(sorted(os.listdir(tts)), [".corvane-0123456789abcdef-old", ".corvane-fedcba9876543210",
                                                   "tts_original_audio.mp3"])


if __name__ == "__main__":
    harness.main()
