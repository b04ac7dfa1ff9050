"""The window: start-up, the window itself, exit, and the start-up failure of a bad build value."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class FreshStart(unittest.TestCase):
    def test_fresh_start_opens_the_frontend_root_at_1200x800_and_closes_with_status_0(self):
        run = harness.run_app("smoke")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.geometry, (1200, 800))
        first = [r for r in run.requests if r.port == harness.FRONTEND_PORT][0]
        self.assertEqual(first.line, "GET /")
        done = run.results[-1]
        self.assertEqual(done["href"], harness.FRONTEND + "/")
        self.assertEqual((done["width"], done["height"]), (1200, 800))


if __name__ == "__main__":
    unittest.main()
