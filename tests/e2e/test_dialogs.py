"""Native dialogs, driven through the page with xdotool: picked paths, cancel, two dialogs at once, and
the output-folder dialog's title and start folder."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CLIP_EDIT_TITLE = "클립 편집용 영상·오디오 선택"
OUTPUT_FOLDER_TITLE = "렌더링된 비디오 저장 위치 선택"


def dialog_windows(app, title, count=1):
    """Ids of this program's visible windows titled `title`, once there are `count` of them."""
    pattern = "^" + re.escape(title) + "$"

    def find():
        if app.proc.poll() is not None:
            raise RuntimeError(f"program exited with {app.proc.returncode}:\n{app.stderr()}")
        out = harness.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.pid), "--name", pattern,
                              check=False)
        ids = out.split()
        return ids if len(ids) >= count else None
    return harness.wait_until(find, what=f"{count} window(s) titled {title!r}")


# GTK takes a moment to map a fresh dialog and to swap its path bar for the location entry; keys sent
# before that are lost. These pauses only pace the typing: the answers are what the tests check.
PACE = 0.5


def focus(window):
    harness.xdotool("windowfocus", "--sync", window)
    time.sleep(PACE)


def until_answered(answered, keys):
    """Runs `keys()` until `answered()` is true. On a loaded machine a key can still be lost, so the
    keys are sent again (each round must be safe to repeat)."""
    for _ in range(3):
        keys()
        try:
            return harness.wait_until(answered, timeout=15, what="the dialog's answer")
        except TimeoutError:
            continue
    raise TimeoutError("the dialog never answered")


def choose_path(window, path, answered):
    """Types `path` into the dialog's location entry (cleared first) and accepts it."""
    def keys():
        focus(window)
        harness.xdotool("key", "ctrl+l")
        time.sleep(PACE)
        harness.xdotool("key", "ctrl+a")
        harness.xdotool("type", "--delay", "10", path)
        time.sleep(PACE)
        harness.xdotool("key", "Return")
    return until_answered(answered, keys)


def press(window, keys_to_send, answered):
    def keys():
        focus(window)
        harness.xdotool("key", *keys_to_send.split())
    return until_answered(answered, keys)


def answers(tag=None):
    return [r for r in harness.server().results if "tag" in r and (tag is None or r["tag"] == tag)]


def wait_for_answer(tag):
    return harness.server().wait_for_result(lambda r: r.get("tag") == tag)


class Dialogs(unittest.TestCase):
    def setUp(self):
        self.profile = harness.Profile()
        self.addCleanup(self.profile.remove)
        self.files = os.path.join(self.profile.root, "files")
        os.makedirs(self.files)

    def start(self, rounds):
        app = harness.start_app("dialogs", profile=self.profile, prepare=harness.serve_plan(rounds))
        self.addCleanup(app.end_sidecars)
        self.addCleanup(app.kill)
        app.window()
        return app

    def finish(self, app):
        harness.server().wait_for_result()
        app.close()
        self.assertEqual(app.wait(), 0, app.stderr())

    def test_a_picked_file_reaches_the_page_and_escape_answers_null(self):
        chosen = os.path.join(self.files, "A.MP4")
        open(chosen, "wb").close()
        app = self.start([[{"tag": "pick", "command": "select_clip_edit_video_file"}],
                          [{"tag": "cancel", "command": "select_clip_edit_video_file"}]])

        choose_path(dialog_windows(app, CLIP_EDIT_TITLE)[0], chosen, lambda: answers("pick"))
        self.assertEqual(wait_for_answer("pick"), {"tag": "pick", "call": "select_clip_edit_video_file",
                                                   "resolved": True, "value": chosen, "origin_port": 38123})

        press(dialog_windows(app, CLIP_EDIT_TITLE)[0], "Escape", lambda: answers("cancel"))
        cancelled = wait_for_answer("cancel")
        self.assertTrue(cancelled.get("resolved"), cancelled)
        self.assertIsNone(cancelled["value"])
        self.finish(app)

    def test_the_filter_shows_extensions_in_any_case(self):
        # The dialog opens in the (otherwise empty) home folder: with the filter applied, the upper-case
        # clip is the only entry, so taking the first entry of the list must answer it.
        clip = os.path.join(self.profile.home, "CLIP.MP4")
        for path in (clip, os.path.join(self.profile.home, "notes.txt")):
            open(path, "wb").close()
        app = self.start([[{"tag": "first", "command": "select_clip_edit_video_file"}]])

        press(dialog_windows(app, CLIP_EDIT_TITLE)[0], "Home Return", lambda: answers("first"))
        self.assertEqual(wait_for_answer("first")["value"], clip)
        self.finish(app)

    def test_two_calls_at_once_open_two_dialogs_and_each_gets_its_own_answer(self):
        first_path = os.path.join(self.files, "first.mp4")
        second_path = os.path.join(self.files, "second.mp4")
        for path in (first_path, second_path):
            open(path, "wb").close()
        app = self.start([[{"tag": "a", "command": "select_clip_edit_video_file"},
                           {"tag": "b", "command": "select_clip_edit_video_file"}]])

        first, second = dialog_windows(app, CLIP_EDIT_TITLE, count=2)[:2]
        choose_path(first, first_path, answers)
        # The other dialog is still open and its call still waiting: neither one held the other up.
        self.assertEqual(len(answers()), 1, answers())
        self.assertEqual(dialog_windows(app, CLIP_EDIT_TITLE), [second])

        choose_path(second, second_path, lambda: len(answers()) == 2)
        a, b = wait_for_answer("a"), wait_for_answer("b")
        self.assertTrue(a.get("resolved") and b.get("resolved"), (a, b))
        self.assertEqual(sorted([a["value"], b["value"]]), sorted([first_path, second_path]))
        self.finish(app)

    def test_the_output_folder_dialog_of_a_blank_title_has_the_default_title_and_starts_in_downloads(self):
        app = self.start([[{"tag": "folder", "command": "select_output_directory", "args": {"title": "   "}}]])

        # The Downloads folder is empty, so accepting at once chooses the folder the dialog opened in.
        press(dialog_windows(app, OUTPUT_FOLDER_TITLE)[0], "Return", lambda: answers("folder"))
        answer = wait_for_answer("folder")
        self.assertTrue(answer.get("resolved"), answer)
        self.assertEqual(answer["value"], self.profile.downloads)
        self.finish(app)


if __name__ == "__main__":
    harness.main()
