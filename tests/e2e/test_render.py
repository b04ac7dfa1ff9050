"""Render jobs and the subtitle preview through the page: events reach a listening page, and the worker
that the setup hook started answers the first preview."""
import base64
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FAKE_RENDERER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fakes", "media_bridge.py")
PNG = b"\x89PNG\r\n\x1a\n"


class RenderThroughThePage(unittest.TestCase):
    def test_page_hears_the_render_events_and_the_prestarted_worker_answers_the_first_preview(self):
        with open(FAKE_RENDERER) as f:
            fake = f.read()
        sidecars = {name: "fake" for name in harness.SIDECARS}
        sidecars["media_bridge"] = fake
        profile = harness.Profile()
        log = os.path.join(profile.root, "sidecar.log")
        try:
            run = harness.run_app("render", sidecars=sidecars, profile=profile,
                                  env={"FAKE_SIDECAR_LOG": log, "TIDEWELL_FLOW_BRIDGE_TOKEN": "flow-e2e-secret"})
            self.assertEqual(run.status, 0, run.stderr)
            done = [r for r in run.results if r.get("done")][-1]
            self.assertNotIn("error", done, done)

            events = done["events"]
            # The fake writes on both streams; only the order within one stream is fixed.
            from_stderr = {"type": "status", "value": 42.5, "message": "encoding"}
            self.assertIn(from_stderr, events)
            completed = {"type": "status", "value": 100, "message": "Job ok-e2e completed"}
            self.assertEqual([e for e in events if e != from_stderr], [
                {"type": "progress", "value": 10, "message": "장면 준비"},
                {"type": "progress", "value": 90, "message": None},
                {"type": "status", "value": 100, "message": "✅ 렌더링 완료"},
                completed,
            ])
            self.assertEqual(events[-1], completed)
            self.assertEqual(len(events), 5, events)
            self.assertIsNone(done["statusAfter"])
            started = [(r.get("resolved"), r["value"]) for r in run.results if r.get("call") == "start_rendering"]
            self.assertEqual(started, [
                (None, "invalid args `args` for command `start_rendering`: missing field `job_id`"),
                (True, None),
            ])

            preview = [r for r in run.results if r.get("call") == "render_ai_longform_subtitle_preview"]
            self.assertEqual(len(preview), 2, run.results)
            self.assertEqual(preview[0]["value"], "invalid args `fontSize` for command "
                             "`render_ai_longform_subtitle_preview`: invalid type: floating point `60.5`, expected i64")
            self.assertTrue(preview[1].get("resolved"), preview[1])
            image = base64.b64decode(preview[1]["value"], validate=True)
            self.assertTrue(image.startswith(PNG))
            self.assertEqual(json.loads(image[len(PNG):]),
                             {"font_preset": "default", "font_size": 80, "margin_v": 300, "mode": "longform",
                              "text": "첫 미리보기"})

            with open(log, encoding="utf-8") as f:
                records = [json.loads(line) for line in f if line.strip()]
            workers = [r for r in records if r.get("worker")]
            renders = [r for r in records if "settings" in r]
            # One worker only: the one started before the page loaded served the preview.
            self.assertEqual(len(workers), 1, records)
            self.assertEqual(len(renders), 1, records)
            self.assertEqual(renders[0]["argv"][0], "--shortform")
            self.assertEqual(renders[0]["env"]["API_BASE_URL"], harness.FRONTEND)
            self.assertIsNone(renders[0]["env"]["TIDEWELL_FLOW_BRIDGE_TOKEN"])
            # The worker is stopped when the program exits.
            harness.wait_until(lambda: not harness.pid_alive(workers[0]["pid"]), 15, what="the worker to be gone")
        finally:
            profile.remove()


if __name__ == "__main__":
    harness.main()
