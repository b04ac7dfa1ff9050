"""The setup hook: the subtitle preview worker is started before the page loads; at exit every child is
ended."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FAILURE_PREFIX = "[ai-longform-subtitle-preview] 워커 사전 실행 실패: "

# A renderer that stays up: as the preview worker and as a render job, only a kill ends it.
LONG_RUNNING_MEDIA_BRIDGE = """#!/usr/bin/env python3
import json, os, sys, time
markers = os.environ["CORVANE_E2E_MARKERS"]
with open(os.path.join(markers, "media_bridge.%d.json" % os.getpid()), "w") as f:
    json.dump({"name": "media_bridge", "argv": sys.argv[1:], "pid": os.getpid(), "ppid": os.getppid()}, f)
time.sleep(120)
"""


class PreviewWorker(unittest.TestCase):
    def test_the_worker_runs_before_the_page_is_requested_and_is_gone_after_the_window_closes(self):
        at_first_request = []
        running = {}

        def snapshot_children(server):
            def hook(request):
                if request.line == "GET /" and not at_first_request:
                    at_first_request.append(harness.descendants(running["pid"]))
            server.on_request.append(hook)

        # The page cannot be requested before start_app has returned the pid: WebKit needs far longer.
        app = harness.start_app("smoke", prepare=snapshot_children)
        running["pid"] = app.pid
        try:
            harness.server().wait_for_result()
            app.close()
            self.assertEqual(app.wait(), 0, app.stderr())
            workers = [(pid, argv) for pid, argv in at_first_request[0] if harness.WORKER_FLAG in argv]
            self.assertEqual(len(workers), 1, at_first_request)
            pid, argv = workers[0]
            self.assertEqual(argv[-1], harness.WORKER_FLAG)
            self.assertTrue(argv[-2].endswith("/app/media_bridge"), argv)
            markers = app.markers("media_bridge")
            self.assertEqual([(m["pid"], m["argv"]) for m in markers], [(pid, [harness.WORKER_FLAG])])
            self.assertNotIn(FAILURE_PREFIX.strip(), app.stderr())
            # The fake worker outlives its stdin; only the program's ending of its children ends it.
            harness.wait_until(lambda: not harness.pid_alive(pid), 15, what="the worker to be gone")
        finally:
            app.kill()
            app.end_sidecars()
            app.profile.remove()

    def test_a_missing_renderer_sidecar_is_one_failure_line_and_the_window_still_opens(self):
        sidecars = {name: "fake" for name in harness.SIDECARS if name != "media_bridge"}
        run = harness.run_app("smoke", sidecars=sidecars)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.geometry, (1200, 800))
        failures = [line for line in run.stderr_lines() if line.startswith(FAILURE_PREFIX)]
        self.assertEqual(len(failures), 1, run.stderr)
        self.assertIn("media_bridge 사이드카를 찾을 수 없습니다: ", failures[0])
        self.assertEqual(run.markers, [])


class AtExit(unittest.TestCase):
    def test_closing_the_window_ends_the_preview_worker_and_a_running_render_job(self):
        sidecars = {name: "fake" for name in harness.SIDECARS}
        sidecars["media_bridge"] = LONG_RUNNING_MEDIA_BRIDGE
        app = harness.start_app("start_render", sidecars=sidecars)
        try:
            harness.server().wait_for_result()
            started = [r for r in harness.server().results if r.get("call") == "start_rendering"]
            self.assertEqual(started, [{"call": "start_rendering", "resolved": True, "value": None,
                                        "origin_port": harness.FRONTEND_PORT}])
            harness.wait_until(lambda: len(app.markers("media_bridge")) == 2, 30, what="the renderer's marker")
            app.close()
            self.assertEqual(app.wait(), 0, app.stderr())
            by_role = {}
            for marker in app.markers("media_bridge"):
                role = "worker" if harness.WORKER_FLAG in marker["argv"] else "render"
                by_role.setdefault(role, []).append(marker["pid"])
            self.assertEqual(len(by_role.get("worker", [])), 1, app.markers())
            self.assertEqual(len(by_role.get("render", [])), 1, app.markers())
            for role in ("worker", "render"):
                harness.wait_until(lambda: not harness.pid_alive(by_role[role][0]), 15, what=f"the {role} to be gone")
        finally:
            app.kill()
            app.end_sidecars()
            app.profile.remove()


if __name__ == "__main__":
    harness.main()
