"""The window: start-up, the window itself, exit, website data across runs, and start-up failures."""
import os
import resource
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def exit_lines(stderr):
    """The exit path's lines, each naming why the program ended."""
    return [line for line in stderr.splitlines() if line.startswith("[exit] ")]


class Window(unittest.TestCase):
    def test_fresh_start_settles_settings_opens_the_frontend_root_at_1200x800_and_exits_0(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        run = harness.run_app("smoke", profile=profile)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.geometry, (1200, 800))
        first = [r for r in run.requests if r.port == harness.FRONTEND_PORT][0]
        self.assertEqual(first.line, "GET /")
        done = run.results[-1]
        self.assertEqual(done["href"], harness.FRONTEND + "/")
        self.assertEqual((done["width"], done["height"]), (1200, 800))
        self.assertEqual((done["api"], done["shell"]), ("object", "object"))

        token = read(os.path.join(profile.settings_dir, "flow-bridge-token.txt"))
        self.assertRegex(token, r"^flow-")
        self.assertEqual(read(os.path.join(profile.settings_dir, "flow-output-dir.txt")), profile.downloads)
        self.assertIn(f'[FlowBridge] output_dir defaulted to Downloads: "{profile.downloads}"', run.stderr_lines())
        self.assertEqual(exit_lines(run.stderr), ["[exit] the program ends: the window was closed"])

    def test_the_window_refuses_to_show_a_local_file(self):
        run = harness.run_app("file_navigation")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.results[-1]["href"], harness.FRONTEND + "/")
        self.assertEqual(run.results[-1]["tries"], "1")

    def test_a_new_window_link_goes_to_the_default_handler_and_the_page_stays(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        opened = profile.fake_url_opener()

        def click_link(app):
            harness.server().wait_for_result(lambda r: r.get("ready"))
            harness.xdotool("mousemove", "--window", app.window(), "200", "100", "click", "1")
            harness.server().wait_for_result()
            harness.wait_until(lambda: os.path.exists(opened), what="the default handler")
        run = harness.run_app("blank_link", profile=profile, until=click_link)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(read(opened).splitlines(), ["https://example.invalid/from-e2e?x=1"])
        self.assertEqual(run.results[-1]["href"], harness.FRONTEND + "/")
        self.assertEqual([r.line for r in run.requests if r.path == "/"], ["GET /"])  # never reloaded

    def test_the_window_shows_our_32_pixel_icon(self):
        icon = []
        run = harness.run_app("smoke", before_close=lambda app: icon.append(
            subprocess.run(["xprop", "-id", app.window(), "_NET_WM_ICON"], capture_output=True, text=True).stdout))
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(icon[0].count("Icon ("), 1, icon[0])
        self.assertIn("Icon (32 x 32):", icon[0])

    def test_a_cookie_from_the_first_run_is_sent_on_the_first_request_of_the_next(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)

        def set_cookie(server):
            server.set_cookie = "corvane_e2e=kept-across-runs; Max-Age=86400; Path=/"
        first = harness.run_app("smoke", profile=profile, prepare=set_cookie)
        self.assertEqual(first.status, 0, first.stderr)
        self.assertIsNone([r for r in first.requests if r.line == "GET /"][0].cookie)
        self.assertTrue(os.path.isdir(profile.webview_data_dir))

        second = harness.run_app("smoke", profile=profile)
        self.assertEqual(second.status, 0, second.stderr)
        page = [r for r in second.requests if r.line == "GET /"][0]
        self.assertEqual(page.cookie, "corvane_e2e=kept-across-runs")

    def test_a_second_copy_opens_its_own_window(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        first = harness.start_app("smoke", profile=profile)
        try:
            first_window = first.window()
            second = harness.start_app("smoke", profile=profile)
            try:
                second_window = second.window()
                self.assertNotEqual(first_window, second_window)
                self.assertEqual(second.geometry(), (1200, 800))
                harness.server().wait_for_result()
                second.close()
                self.assertEqual(second.wait(), 0, second.stderr())
                # Both copies use the one bridge port: the second one's listener cannot bind and says so.
                self.assertIn("[FlowBridge] Failed to bind 127.0.0.1:17873: ", second.stderr())
            finally:
                second.kill()
                second.end_sidecars()
            first.close()
            self.assertEqual(first.wait(), 0, first.stderr())
        finally:
            first.kill()
            first.end_sidecars()


class Endings(unittest.TestCase):
    """However the program ends, short of SIGKILL, the last line of its log says why, once, and every child
    ends with it. A stop signal and a closed or destroyed window take the exit path (a stop signal then
    ends the program by itself, as the parent sees); any other signal that would end it ends it at once by
    that signal, once the line is written, and the guardian ends the children. The full scenarios (an
    export in flight) are in test_clip_edit.py and test_abrupt_end.py."""

    def setUp(self):
        # SIGQUIT, SIGABRT and SIGSEGV would otherwise leave a core file of the whole web view behind.
        resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))

    def test_each_ending_says_why_in_the_last_line_and_ends_every_child(self):
        # A preview worker that ignores the polite request, so that the exit path waits out its grace.
        stubborn = {name: "fake" for name in harness.SIDECARS}
        stubborn["media_bridge"] = "#!/bin/sh\ntrap '' TERM INT HUP\nsleep 300\n"
        real_time = signal.SIGRTMIN + 6
        cases = [
            # how it is ended, when, sidecars, the cause its last line names, its status
            (signal.SIGTERM, "while starting", None, "SIGTERM", -signal.SIGTERM),
            (signal.SIGTERM, "running", None, "SIGTERM", -signal.SIGTERM),
            (signal.SIGINT, "running", None, "SIGINT", -signal.SIGINT),
            (signal.SIGHUP, "running", None, "SIGHUP", -signal.SIGHUP),
            (signal.SIGTERM, "a second signal during the exit path", stubborn, "SIGTERM", -signal.SIGTERM),
            ("close", "running", None, "the window was closed", 0),
            # The toolkit takes it as a close, and so does the program.
            ("destroy", "running", None, "the window was destroyed by another program", 0),
            (signal.SIGQUIT, "while starting", None, "SIGQUIT", -signal.SIGQUIT),
            (signal.SIGQUIT, "running", None, "SIGQUIT", -signal.SIGQUIT),
            (signal.SIGABRT, "running", None, "SIGABRT", -signal.SIGABRT),
            (signal.SIGSEGV, "running", None, "SIGSEGV", -signal.SIGSEGV),
            # Taken once the web engine has chosen its own.
            (signal.SIGUSR2, "running", None, "SIGUSR2", -signal.SIGUSR2),
            (real_time, "running", None, f"signal {int(real_time)}", -real_time),
        ]
        for how, moment, sidecars, cause, status in cases:
            with self.subTest(how=getattr(how, "name", how), moment=moment):
                app = harness.start_app("smoke", sidecars=sidecars)
                self.addCleanup(app.profile.remove)
                self.addCleanup(app.end_sidecars)
                self.addCleanup(app.kill)
                if moment == "while starting":
                    # Written while the settings are settled: before the window, the setup hook and the
                    # loop.
                    harness.wait_until(lambda: "output_dir defaulted" in app.stderr(), what="the settings step")
                else:
                    harness.server().wait_for_result()
                    # The preview worker the setup hook started stays up until it is ended.
                    harness.wait_until(lambda: any(harness.WORKER_FLAG in argv for _, argv in app.descendants()),
                                       what="the preview worker")
                children = [pid for pid, _ in app.descendants()]
                if how == "close":
                    app.close()
                elif how == "destroy":
                    app.destroy_window()
                else:
                    os.kill(app.pid, how)
                ended = time.monotonic()
                if sidecars is stubborn:
                    time.sleep(0.3)
                    os.kill(app.pid, signal.SIGINT)
                self.assertEqual(app.wait(), status, app.stderr())
                lines = app.stderr().splitlines()
                self.assertEqual(exit_lines(app.stderr()), [f"[exit] the program ends: {cause}"])
                self.assertEqual(lines[-1], f"[exit] the program ends: {cause}")
                harness.wait_until(lambda: not any(harness.pid_alive(pid) for pid in children),
                                   max(0.0, ended + 3 - time.monotonic()), what="every child to be ended")
                # A worker that started after the children were listed is gone too.
                self.assertEqual([m["pid"] for m in app.markers() if harness.pid_alive(m["pid"])], [])


class StartUpFailure(unittest.TestCase):
    def test_an_unparsable_frontend_location_exits_101_before_any_window(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        folder = os.path.join(profile.root, "bad")
        program = harness.install_app(folder, {}, harness.badurl_program_path())
        env = profile.env()
        proc = subprocess.run([program], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        stderr = proc.stderr.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 101, stderr)
        self.assertEqual(proc.stdout, b"")
        lines = stderr.splitlines()
        self.assertRegex(lines[-2], r'^frontend location "https://exa mple\.invalid:99999/" failed to parse at '
                                    r'app_context\.cpp:\d+: invalid international domain name$')
        self.assertEqual(lines[-1], "[exit] the program ends: the generated application context failed during creation")
        # The settings steps ran before the context: their files stay written.
        self.assertTrue(os.path.isfile(os.path.join(profile.settings_dir, "flow-bridge-token.txt")))


    def test_no_display_means_the_application_cannot_be_built_101(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        program = harness.install_app(os.path.join(profile.root, "nodisplay"), {}, harness.program_path())
        env = profile.env()
        env.pop("DISPLAY")
        env.pop("WAYLAND_DISPLAY", None)
        proc = subprocess.run([program], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        stderr = proc.stderr.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 101, stderr)
        self.assertEqual(stderr.splitlines()[-1],
                         "[exit] the program ends: error while running the application: cannot open the display")

    def test_the_failing_build_never_shows_a_window(self):
        profile = harness.Profile()
        self.addCleanup(profile.remove)
        program = harness.install_app(os.path.join(profile.root, "bad"), {}, harness.badurl_program_path())
        proc = harness._track(subprocess.Popen([program], env=profile.env(), stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        seen = []
        while proc.poll() is None:
            seen += harness.xdotool("search", "--all", "--pid", str(proc.pid), "--name", ".", check=False).split()
        self.assertEqual(proc.wait(60), 101)
        self.assertEqual(seen, [])


if __name__ == "__main__":
    harness.main()
