"""A remembered folder on a mount that stops answering holds only the start-up sweep's own process: the
window closes, and a stop signal ends the program, within 3 s while that process waits in the kernel; and
while it waits there (after its program is gone, too), the next start adds no second sweep beside it.

The mount is a FUSE file system of the test fakes that answers no request (tests/fakes/hung_mount.py); it
needs root and /dev/fuse, and the test is skipped without them."""
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FAKES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fakes")
SWEEP_ARGUMENT = "--sweep-leftovers"
NOT_STARTED = "[leftovers] the start-up sweep was not started: an earlier one has not ended"
BOUND = 3.0


def signal_masks(pid):
    """The signals the process blocks, ignores and catches, by their /proc/<pid>/status field."""
    masks = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            field, _, value = line.partition(":")
            if field in ("SigBlk", "SigIgn", "SigCgt"):
                masks[field] = int(value, 16)
    return masks


class HungMount(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a FUSE file system needs root")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("this system has no /dev/fuse")
        self.profile = harness.Profile()
        self.addCleanup(self.profile.remove)  # last: nothing may look into a mount before it is gone
        os.makedirs(self.profile.settings_dir, mode=0o700)

    def mount(self, name):
        """A new mount that answers nothing; the requests it holds, as they come."""
        mountpoint = os.path.join(self.profile.root, name)
        os.mkdir(mountpoint)
        self.addCleanup(subprocess.run, ["umount", "-l", mountpoint], capture_output=True, timeout=30)
        # Ending the file system's process aborts what it held: a sweep held there goes on and ends.
        fs = subprocess.Popen([sys.executable, os.path.join(FAKES, "hung_mount.py"), mountpoint],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(fs.stderr.close)
        self.addCleanup(fs.stdout.close)
        self.addCleanup(fs.wait, 30)
        self.addCleanup(fs.kill)
        if fs.stdout.readline() != b"mounted\n":
            fs.kill()
            self.skipTest(f"no FUSE mount here: {fs.stderr.read().decode(errors='replace').strip()}")
        requests = []

        def read_requests():
            for line in fs.stdout:
                requests.append(line.decode().strip())
        threading.Thread(target=read_requests, daemon=True).start()
        return mountpoint, requests

    def test_the_program_ends_while_its_sweep_hangs_and_the_next_start_adds_no_second_one(self):
        mountpoint, requests = self.mount("hung")
        # Remembered by an earlier run as a list of paths, as older versions wrote it.
        listing = os.path.join(self.profile.settings_dir, "staging-folders.list")
        with open(os.open(listing, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
            f.write(os.fsencode(os.path.join(mountpoint, "project")) + b"\0")
        sweep = None
        for ending in ("close", signal.SIGTERM):
            name = getattr(ending, "name", ending)
            with self.subTest(ending=name):
                app = harness.start_app("smoke", profile=self.profile)
                self.addCleanup(app.kill)
                app.window()
                if sweep is None:
                    harness.wait_until(lambda: requests, 30, what="the sweep to reach the mount")
                    sweeps = [pid for pid, argv in app.descendants() if argv[1:] == [SWEEP_ARGUMENT]]
                    self.assertEqual(len(sweeps), 1, app.descendants())
                    sweep = sweeps[0]
                    self.addCleanup(harness.kill_pid, sweep)
                    # The exit path's SIGTERM must end the sweep, not wait for the SIGKILL after it.
                    masks = signal_masks(sweep)
                    for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                        for field in ("SigBlk", "SigIgn", "SigCgt"):
                            self.assertFalse(masks[field] & (1 << (stop - 1)), f"{stop.name} in {field}")
                else:
                    # The first program's sweep is still held there, and holds its lock.
                    self.assertTrue(harness.pid_alive(sweep))
                    harness.wait_until(lambda: NOT_STARTED in app.stderr(), 30, what="the sweep to be refused")
                    self.assertEqual([pid for pid, argv in app.descendants() if argv[1:] == [SWEEP_ARGUMENT]], [])
                started = time.monotonic()
                if ending == "close":
                    app.close()
                else:
                    os.kill(app.pid, ending)
                status = app.wait(30)
                took = time.monotonic() - started
                self.assertEqual(status, 0 if ending == "close" else -ending, app.stderr())
                self.assertLess(took, BOUND, f"the program took {took:.1f} s to end")
                cause = "the window was closed" if ending == "close" else name
                exits = [line for line in app.stderr().splitlines() if line.startswith("[exit] ")]
                self.assertEqual(exits, [f"[exit] the program ends: {cause}"])
        self.assertEqual(len(requests), 1, requests)

if __name__ == "__main__":
    harness.main()
