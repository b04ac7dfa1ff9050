"""The bridge settings commands from the page: the port and token the page learns, the output folder it
sets (saved to flow-output-dir.txt and adopted at the next start), its refusals, and the listener."""
import os
import re
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MISSING = "선택한 Flow 이미지 저장 폴더가 존재하지 않습니다."
NOT_A_FOLDER = "Flow 이미지 저장 경로는 폴더여야 합니다."


def answers(run):
    return {r["tag"]: r for r in run.results if "tag" in r}


class BridgeSettings(unittest.TestCase):
    def test_config_and_output_folder_from_the_page(self):
        profile = harness.Profile()
        try:
            chosen = os.path.join(profile.root, "flow images")
            os.makedirs(chosen)
            a_file = os.path.join(profile.root, "a file")
            with open(a_file, "w") as f:
                f.write("x")
            rounds = [
                [{"tag": "first", "command": "get_flow_bridge_config"}],
                [{"tag": "set", "command": "set_flow_bridge_output_dir", "args": {"outputDir": "  " + chosen + " "}}],
                [{"tag": "missing", "command": "set_flow_bridge_output_dir",
                  "args": {"outputDir": os.path.join(profile.root, "nope")}}],
                [{"tag": "file", "command": "set_flow_bridge_output_dir", "args": {"outputDir": a_file}}],
                [{"tag": "wrong type", "command": "set_flow_bridge_output_dir", "args": {"outputDir": 5}}],
                [{"tag": "after", "command": "get_flow_bridge_config"}],
            ]

            def health_before_close(app):
                with urllib.request.urlopen("http://127.0.0.1:17873/health", timeout=30) as response:
                    self.assertEqual(response.read(), b'{"service":"corvane-flow-bridge","success":true}')

            run = harness.run_app("dialogs", profile=profile, prepare=harness.serve_plan(rounds),
                                  before_close=health_before_close)
            self.assertEqual(run.status, 0, run.stderr)
            got = answers(run)

            first = got["first"]["value"]
            self.assertEqual(list(first), ["port", "token", "outputDir"])
            self.assertEqual(first["port"], 17873)
            self.assertRegex(first["token"], r"^flow-[0-9a-f]{32}$")
            self.assertEqual(first["outputDir"], profile.downloads)  # the Downloads default of the first start
            token = first["token"]

            self.assertEqual(got["set"]["value"], {"port": 17873, "token": token, "outputDir": chosen})
            self.assertEqual(got["missing"], dict(got["missing"], rejected=True, value=MISSING))
            self.assertEqual(got["file"], dict(got["file"], rejected=True, value=NOT_A_FOLDER))
            self.assertTrue(got["wrong type"].get("rejected"), got["wrong type"])
            self.assertTrue(got["wrong type"]["value"].startswith(
                "invalid args `outputDir` for command `set_flow_bridge_output_dir`: "), got["wrong type"])
            self.assertEqual(got["after"]["value"]["outputDir"], chosen)

            with open(os.path.join(profile.settings_dir, "flow-output-dir.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read(), chosen)
            with open(os.path.join(profile.settings_dir, "flow-bridge-token.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read(), token)

            lines = run.stderr_lines()
            self.assertIn("[FlowBridge] Listening on http://127.0.0.1:17873", lines)
            self.assertIn('[FlowBridge] output_dir defaulted to Downloads: "%s"' % profile.downloads, lines)
            self.assertIn('[FlowBridge] output_dir set to Some("%s")' % chosen, lines)
            self.assertIn("[FlowBridge] get_flow_bridge_config invoked: port=17873, token_len=37, "
                          'output_dir=Some("%s")' % profile.downloads, lines)
            self.assertNotIn(token, run.stderr)

            # The next start adopts the saved folder and keeps the token.
            again = harness.run_app("dialogs", profile=profile,
                                    prepare=harness.serve_plan([[{"tag": "config", "command": "get_flow_bridge_config"}]]))
            self.assertEqual(again.status, 0, again.stderr)
            self.assertEqual(answers(again)["config"]["value"], {"port": 17873, "token": token, "outputDir": chosen})
            self.assertFalse([l for l in again.stderr_lines() if "output_dir defaulted" in l], again.stderr)
        finally:
            profile.remove()

    def test_blank_folder_without_downloads_unsets_it_and_keeps_the_file(self):
        profile = harness.Profile(downloads=False)
        try:
            os.makedirs(profile.settings_dir, exist_ok=True)
            stored = os.path.join(profile.root, "stored")
            os.makedirs(stored)
            with open(os.path.join(profile.settings_dir, "flow-output-dir.txt"), "w") as f:
                f.write(stored)
            rounds = [[{"tag": "blank", "command": "set_flow_bridge_output_dir", "args": {"outputDir": "   "}}]]
            run = harness.run_app("dialogs", profile=profile, prepare=harness.serve_plan(rounds))
            self.assertEqual(run.status, 0, run.stderr)
            self.assertIsNone(answers(run)["blank"]["value"]["outputDir"])
            self.assertIn("[FlowBridge] output_dir set to None", run.stderr_lines())
            with open(os.path.join(profile.settings_dir, "flow-output-dir.txt")) as f:
                self.assertEqual(f.read(), stored)
        finally:
            profile.remove()


if __name__ == "__main__":
    harness.main()
