"""The page bridge in a real window: the page API, the access check by origin, events from native
threads, frames of other origins, the local-file protocol and links that leave the window."""
import base64
import json
import os
import re
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

OPEN_REFUSAL = ("Scoped command argument at position 0 was found, but failed regex validation "
                r"^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+")

# The renderer fake prints two progress lines in a render job; as the preview worker it stays up like
# the default fake.
RENDERER = harness.default_fake("media_bridge") + '''
if "--ai-longform-subtitle-preview-worker" not in sys.argv[1:]:
    for value in (10, 60):
        print(json.dumps({"type": "progress", "value": value, "message": "e2e %d" % value}), flush=True)
'''


def sidecars(**overrides):
    out = {name: "fake" for name in harness.SIDECARS}
    out.update(overrides)
    return out


# The search answer of the long-answer test: long arrays, objects and strings at several depths, with
# escapes and characters of every UTF-8 length, and members after the long ones.
LONG_ANSWER = r'''
import json, sys
if "--social-search" in sys.argv[1:]:
    results = [{"id": "vid%d" % i, "title": "제목 \"%d\"\n😀 \u0001" % i, "views": i * 37, "ratio": i / 7,
                "tags": ["a", i % 3 == 0, None]} for i in range(30000)]
    answer = {"success": True, "results": results, "blob": "가나다 \\ \"é\" 😀 " * 150000,
              "nested": {"__proto__": {"x": 1}, "list": [[], {}, "x" * 300000, results[:2]]}, "z": None}
    print(json.dumps(answer, ensure_ascii=False))
'''


# A sidecar that prints the numbers 1..100000, one per line of 100 digits: some 13 MB of channel messages,
# more than may wait for the page, and far more than the pipe holds.
COUNTER_LINES = 100000
COUNTER = "#!/bin/sh\nexec seq -f %%0100g 1 %d\n" % COUNTER_LINES


def waits_in_write(pid):
    """Whether the process sleeps in a write: for a child writing to its stdout, on a full pipe."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            return f.read().split()[0] == "1"  # write, on x86-64
    except (OSError, IndexError):
        return False


class PageBridge(unittest.TestCase):
    def test_calls_events_refusals_and_frames_from_the_frontend_page(self):
        run = harness.run_app("pb_basics", sidecars=sidecars(media_bridge=RENDERER), timeout=120)
        self.assertEqual(run.status, 0, run.stderr)
        r = run.results[-1]
        self.assertNotIn("error", r, r)
        self.assertEqual(r["api"], "object")
        self.assertEqual(r["shell"], "function")

        self.assertTrue(r["config"]["ok"], r["config"])
        self.assertEqual(r["config"]["keys"], ["port", "token", "outputDir"])
        self.assertTrue(r["config"]["json"].startswith('{"port":17873,"token":"flow-'), r["config"]["json"])

        self.assertEqual(r["unknown"], {"ok": False, "v": "Command no_such_command not found", "type": "string"})
        self.assertEqual(r["probe"]["v"], "invalid args `path` for command `probe_clip_edit_video_fps`: command "
                                          "probe_clip_edit_video_fps missing required key path")
        self.assertEqual(r["bytes"]["v"], "invalid args `path` for command `probe_clip_edit_video_fps`: command "
                                          "probe_clip_edit_video_fps expected a value for key path but the IPC "
                                          "call used a bytes payload")
        self.assertEqual(r["title"], {"ok": True, "v": "Corvane"})
        self.assertEqual(r["menu"]["v"], "plugin menu not found")
        self.assertEqual(r["open"]["v"], OPEN_REFUSAL)

        # Progress of a render job comes from the job's watcher thread.
        self.assertEqual(r["listen"], {"ok": True, "type": "function"})
        self.assertEqual(r["render"], {"ok": True, "v": None})
        self.assertGreaterEqual(len(r["events"]), 2, r["events"])
        self.assertEqual(r["events"][0]["type"], "progress")

        # A call with a key the page made up gets nothing back, and the log names neither key.
        self.assertEqual(r["forged"], {"answered": False})
        dropped = [line for line in run.stderr_lines() if "wrong invoke key" in line]
        self.assertEqual(len(dropped), 1, run.stderr)
        self.assertIsNone(re.search(r"[0-9a-f]{32}", dropped[0]))

        # A frame of another origin reaches neither the page API nor the native handler.
        self.assertEqual(r["child"], {"api": "undefined", "webkit": "undefined", "parentApi": "blocked",
                                      "answered": False})

    def test_long_answers_arrive_whole_in_pieces_while_other_calls_go_on(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        fake = harness.default_fake("media_bridge") + LONG_ANSWER
        # The value the page must get, keys sorted as the command answers any JSON value.
        script = LONG_ANSWER.replace('print(json.dumps(answer, ensure_ascii=False))', 'sys.stdout.write(json.dumps(answer))')
        expected = subprocess.run([sys.executable, "-c", script, "--social-search"], capture_output=True,
                                  check=True).stdout
        expected = json.dumps(json.loads(expected), sort_keys=True).encode()
        video = os.path.join(profile.root, "clip.mp4")
        data = bytes((i * 131 + i // 4093) % 256 for i in range(3 * 1024 * 1024 + 1))
        with open(video, "wb") as f:
            f.write(data)

        def prepare(srv):
            harness.serve_plan({"video": video, "gone": os.path.join(profile.root, "gone.mp4")})(srv)
            srv.routes["/expected"] = lambda request: (200, "application/json", expected)

        run = harness.run_app("pb_long_answers", sidecars=sidecars(media_bridge=fake), profile=profile,
                              keep_profile=True, prepare=prepare, timeout=180)
        self.assertEqual(run.status, 0, run.stderr)
        r = run.results[-1]
        self.assertNotIn("error", r, r)
        self.assertTrue(r["same"], r)
        self.assertEqual(r["keys"], ["blob", "nested", "results", "success", "z"])
        self.assertEqual(r["results"], 30000)
        self.assertTrue(r["proto"])
        self.assertEqual(r["order"], ["quick", "search"])
        encoded = base64.b64encode(data).decode()
        self.assertEqual(r["read"], {"keys": ["base64", "mime_type", "file_name", "size"], "length": len(encoded),
                                     "size": len(data), "head": encoded[:8], "tail": encoded[-8:]})
        self.assertEqual(r["gone"]["v"], "영상 파일을 찾을 수 없습니다: " + os.path.join(profile.root, "gone.mp4"))

    def test_a_page_of_an_unlisted_origin_is_refused_commands_and_events(self):
        run = harness.run_app("pb_unlisted", timeout=60)
        self.assertEqual(run.status, 0, run.stderr)
        r = run.results[-1]
        self.assertEqual(r["origin"], "http://localhost:38123")
        self.assertEqual(r["config"], {"ok": False, "v": "Command get_flow_bridge_config not allowed by ACL",
                                       "type": "string"})
        self.assertEqual(r["listen"]["v"], "Command plugin:event|listen not allowed by ACL")
        self.assertEqual(r["path"]["v"], "Command plugin:path|join not allowed by ACL")

    def test_local_files_with_ranges_and_links_that_leave_the_window(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        clip = os.path.join(profile.root, "clip.webm")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1",
                        "-c:v", "libvpx", "-b:v", "200k", clip], check=True, timeout=120)
        picture = os.path.join(profile.root, "frame.png")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "1",
                        picture], check=True, timeout=120)
        opened = os.path.join(profile.root, "opened.txt")
        handler = os.path.join(profile.root, "fake-browser")
        with open(handler, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(handler, 0o755)
        applications = os.path.join(profile.xdg_data, "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "corvane-e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=e2e browser\n"
                    f"Exec={handler} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(profile.xdg_config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=corvane-e2e-browser.desktop\n"
                    "x-scheme-handler/http=corvane-e2e-browser.desktop\n")
        token = os.path.join(profile.settings_dir, "flow-bridge-token.txt")
        link = os.path.join(profile.root, "settings-link")
        os.symlink(profile.settings_dir, link)
        own = {
            "token": token,
            "cookies": os.path.join(profile.webview_data_dir, "cookies.sqlite"),
            "link": os.path.join(link, "flow-bridge-token.txt"),
            "dotdot": os.path.join(profile.xdg_data, "..", "..", "..", "localappdata", "Corvane",
                                   "flow-bridge-token.txt"),
        }
        saves = os.path.join(profile.root, "saves")
        # Only root can give a link to another user.
        theirs = {}
        if os.geteuid() == 0:
            for name, path in (("at the end", "their-link"), ("on the way", os.path.join("their-folder", "x.png"))):
                link = os.path.join(profile.root, path.split(os.sep)[0])
                os.symlink(os.path.join(profile.root, "nothing-there"), link)
                os.lchown(link, 65534, 65534)
                theirs[name] = os.path.join(profile.root, path)

        def paths(server):
            body = json.dumps({"clip": clip, "image": picture, "token": token, "folder": profile.root, "own": own,
                               "saves": saves, "theirs": theirs}).encode()
            server.routes["/paths"] = lambda request: (200, "application/json", body)

        run = harness.run_app("pb_files", profile=profile, prepare=paths, timeout=120)
        self.assertEqual(run.status, 0, run.stderr)
        r = run.results[-1]
        size = os.path.getsize(clip)
        self.assertEqual(r["image"], {"loaded": True, "width": 64, "height": 48})
        self.assertEqual(r["range"], {"status": 206, "length": 10, "range": f"bytes 0-9/{size}", "type": "video/webm"})
        self.assertEqual((r["whole"]["status"], r["whole"]["length"]), (200, size))
        self.assertEqual(r["token"]["status"], 403, r["token"])
        self.assertEqual(r["missing"]["status"], 404, r["missing"])
        self.assertEqual(r["folder"]["status"], 404, r["folder"])
        self.assertEqual(r["theirs"], {name: 403 for name in theirs})
        for name, path in own.items():
            with self.subTest(name):
                self.assertTrue(os.path.isfile(path), path)
                self.assertEqual(r["own"][name], {
                    "served": 403,
                    "saved": {"ok": False, "v": f"씬 1 로컬 이미지 읽기 실패: Permission denied ({path})"}})
                self.assertEqual(os.listdir(os.path.join(saves, name)), [])
        self.assertEqual(r["hrefAfterClick"], r["href"])
        harness.wait_until(lambda: os.path.exists(opened), 20, what="the default handler")
        with open(opened) as f:
            self.assertEqual(f.read().split("\n")[0], "https://example.invalid/from-link")


    def test_a_child_waits_while_the_page_is_busy_and_every_line_arrives_once_it_is_not(self):
        go = threading.Event()

        def answer_go(request):
            return 200, "text/plain", b"go" if go.wait(0.05) else b"wait"

        app = harness.start_app("pb_channel_backlog", sidecars=sidecars(ffmpeg=COUNTER),
                                prepare=lambda server: server.routes.__setitem__("/go", answer_go))
        self.addCleanup(app.profile.remove)
        try:
            app.window()
            pid = harness.server().wait_for_result(lambda r: "spawned" in r)["spawned"]
            # The page runs none of the child's lines: they fill the bound, and then the child's pipe.
            harness.wait_until(lambda: waits_in_write(pid), timeout=60, what="the child waiting on its pipe")
            # However long the page stays busy (unheld, the child would be done long before), it stays held.
            harness.wait_until(lambda: sum(r.line.startswith("GET /go") for r in harness.server().requests) > 100,
                               what="the page's busy loop")
            self.assertTrue(waits_in_write(pid))
            go.set()
            r = harness.server().wait_for_result(timeout=180)
            self.assertNotIn("error", r, r)
            self.assertIsNone(r["first_wrong"], r)
            self.assertEqual(r["count"], COUNTER_LINES)
            self.assertEqual(r["termination"], {"payload": {"code": 0, "signal": None}, "after": COUNTER_LINES})
            self.assertEqual(r["other"], [])
            app.close()
            self.assertEqual(app.wait(), 0, app.stderr())
        finally:
            app.kill()


if __name__ == "__main__":
    harness.main()
