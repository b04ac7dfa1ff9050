"""A hostile page: forged call heads, values of the wrong JSON type, a payload nested 20,000 deep and text
that is not JSON leave the program running and answering; calls of 256 MiB from an origin the access
check refuses cost the program no memory; calls over the page's bound in flight are refused until
earlier ones answer; closing the window during a preview that never ends lets the program end at once."""
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def peak_kib(pid):
    """The process's high-water mark of resident memory (VmHWM), KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


class HostilePage(unittest.TestCase):
    def test_malformed_calls_never_stop_the_program(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        video = os.path.join(profile.root, "large.mp4")
        with open(video, "wb") as f:
            f.write(b"\x00\x00\x00\x18ftypmp42" + bytes(range(256)) * 12000)
        run = harness.run_app("pb_hostile", profile=profile, timeout=120, keep_profile=True,
                              prepare=harness.serve_plan({"video": video}))
        self.assertEqual(run.status, 0, run.stderr)
        r = run.results[-1]
        self.assertNotIn("error", r, r)
        for name, answered in r["forged"].items():
            with self.subTest(head=name):
                self.assertIs(answered, False)
        self.assertEqual(r["well_formed"], {"answered": True, "detail": '"Corvane"'})
        malformed = [line for line in run.stderr_lines() if "malformed call was dropped" in line]
        self.assertEqual(len(malformed), len(r["forged"]), run.stderr)

        self.assertEqual(r["point_text"], {
            "ok": False, "type": "string",
            "v": 'invalid args `x` for command `plugin:window|monitor_from_point`: invalid type: string "a", '
                 'expected f64'})
        self.assertTrue(r["point_null"]["ok"], r["point_null"])

        self.assertEqual(r["deep"], {"ok": False, "type": "string",
                                     "v": "invalid arguments for command `start_rendering`: nested more than 128 "
                                          "levels deep"})
        self.assertFalse(r["surrogate"]["ok"])
        self.assertTrue(r["surrogate"]["v"].startswith(
            "invalid arguments for command `set_flow_bridge_output_dir`: not JSON: "), r["surrogate"])
        # The output folder stays what it was, in the state and in its settings file.
        self.assertEqual(r["after"], r["before"])
        with open(os.path.join(profile.settings_dir, "flow-output-dir.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), profile.downloads)
        self.assertEqual(r["ordinary"], {"ok": True, "v": "0.1.0"})
        # An error text that holds a NUL reaches the page whole, the NUL shown as \\0.
        self.assertEqual(r["nul"], {"ok": False, "type": "string", "v": "영상 파일을 찾을 수 없습니다: /tmp/a\\0b.mp4"})
        size = os.path.getsize(video)
        self.assertEqual(r["large"], {"ok": True, "length": (size + 2) // 3 * 4, "size": size, "head": "AAAAGGZ0"})

    def test_a_refused_origin_sending_a_huge_call_costs_the_program_nothing(self):
        started, marked = threading.Event(), threading.Event()
        marks = {}

        def go(request):
            # The page holds its 256 MiB text already; the program's high-water mark starts here.
            started.wait(60)
            with open(f"/proc/{app.pid}/clear_refs", "w") as f:
                f.write("5")
            marks["before"] = peak_kib(app.pid)
            marked.set()
            return 200, "text/plain", b"go"

        app = harness.start_app("pb_large_call", prepare=lambda srv: srv.routes.__setitem__("/go", go))
        started.set()
        self.addCleanup(app.profile.remove)
        try:
            r = harness.server().wait_for_result(lambda r: r.get("done"), timeout=120)
            self.assertTrue(marked.is_set())
            grown_mb = (peak_kib(app.pid) - marks["before"]) / 1024
            self.assertNotIn("error", r, r)
            too_large = "invalid arguments for command `get_flow_bridge_config`: the call is larger than 16 MiB"
            self.assertEqual(r["api"], {"ok": False, "v": too_large, "type": "string"})
            self.assertEqual(r["forged"], {"ok": False, "v": too_large})
            self.assertEqual(r["under_agent_bound"],
                             {"ok": False, "v": "Command get_flow_bridge_config not allowed by ACL"})
            self.assertEqual(r["ordinary"]["v"], "Command plugin:app|name not allowed by ACL")
            self.assertLess(grown_mb, 50, f"the program's peak memory grew by {grown_mb:.0f} MB")
        finally:
            app.kill()
            app.end_sidecars()

    def test_calls_over_the_pages_bound_in_flight_are_refused_until_earlier_ones_answer(self):
        sidecars = {name: "fake" for name in harness.SIDECARS}
        sidecars["youtube_analyze"] = "#!/bin/sh\necho '{\"success\": true}'\n"
        run = harness.run_app("pb_in_flight", sidecars=sidecars, timeout=120)
        self.assertEqual(run.status, 0, run.stderr)
        r = run.results[-1]
        self.assertNotIn("error", r, r)
        self.assertEqual(r["over"], {"ok": False, "type": "string",
                                     "v": "invalid arguments for command `youtube_analyze`: the page's calls in "
                                          "flight would carry more than 128 MiB"})
        self.assertEqual(r["eight"], [{"ok": True, "v": {"success": True}}] * 8)
        self.assertEqual(r["after"], {"ok": True, "v": {"success": True}})

    def test_closing_the_window_during_a_preview_ends_the_program_at_once(self):
        app = harness.start_app("preview_forever")
        self.addCleanup(app.profile.remove)
        try:
            app.window()
            harness.server().wait_for_result(lambda r: r.get("calling"))
            # The preview is waiting on the worker, which never answers.
            harness.wait_until(lambda: any(harness.WORKER_FLAG in m["argv"] for m in app.markers()),
                               what="the preview worker")
            started = time.monotonic()
            app.close()
            status = app.wait(30)
            # Far below the preview's 30 s bound on the worker's answer, which a close must not wait out.
            self.assertLess(time.monotonic() - started, 10.0)
            self.assertEqual(status, 0)
        finally:
            app.kill()
            app.end_sidecars()


if __name__ == "__main__":
    harness.main()
