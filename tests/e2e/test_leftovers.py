"""Start-up: the staged files a killed program left beside their targets are removed from the folders they
live in, while one still held by a running writer, and everything else, is left alone."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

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
        preview = os.path.join(tmp, "clip_edit_preview")
        proxies = os.path.join(tmp, "shopping_gemini_video_proxy")
        job = os.path.join(downloads, "flow-job-1")  # the bridge's output folder is Downloads here
        for folder in (preview, proxies, settings):
            os.makedirs(folder, mode=0o700)

        removed = [
            os.path.join(settings, ".corvane-0123456789abcdef"),  # a settings write
            os.path.join(tmp, ".corvane-1123456789abcdef.mp3"),  # speech-to-text audio
            os.path.join(preview, ".corvane-2123456789abcdef.mp4"),  # a source proxy's build
            os.path.join(preview, "longform_preview_1700000000001.mp4"),  # a preview written in place...
            os.path.join(preview, ".corvane-3123456789abcdef.in-place"),  # ...and the lock naming it
            os.path.join(proxies, "shopping-gemini-720p-1700000000002.mp4"),
            os.path.join(proxies, ".corvane-4123456789abcdef.in-place"),
            os.path.join(downloads, ".corvane-5123456789abcdef.wav"),  # a TTS playback file
            os.path.join(job, ".corvane-6123456789abcdef"),  # a result image
            os.path.join(job, "refer", "flow_1_1", ".corvane-7123456789abcdef"),  # a reference image
        ]
        for path in removed:
            plant(path)
        for lock, written in ((removed[4], removed[3]), (removed[6], removed[5])):
            plant(lock, os.path.basename(written).encode())
        kept = [
            os.path.join(preview, "longform_preview_1700000000000.mp4"),  # a finished preview
            os.path.join(preview, "source_proxy_v3_0000000000000001_480p.mp4"),
            os.path.join(downloads, "tts_playback_1_0x.wav"),
            os.path.join(downloads, ".notes.txt.0123456789abcdef.tmp"),  # someone else's
            os.path.join(downloads, ".corvane-8123456789abcdef.mp4"),  # held by a running writer
            os.path.join(job, "scene_1_flow_1_1.png"),
            os.path.join(tmp, "other-program.tmp"),
        ]
        for path in kept:
            plant(path)
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, kept[4]], stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        plant(kept[4])  # aged while held: only the lock keeps it
        before = {folder: tree(folder) for folder in (preview, proxies, downloads)}

        def swept(app):
            harness.wait_until(lambda: not any(os.path.lexists(path) for path in removed), 30,
                               what="the leftovers to be removed")
        run = harness.run_app("smoke", profile=profile, until=swept)
        self.assertEqual(run.status, 0, run.stderr)
        for path in kept:
            self.assertTrue(os.path.exists(path), path)
        for folder, names in before.items():
            gone = {os.path.relpath(path, folder) for path in removed if path.startswith(folder + os.sep)}
            self.assertEqual(tree(folder), names - gone, folder)


if __name__ == "__main__":
    unittest.main()
