"""Shared pieces of the benchmarks that drive the program's window-test build: whether the bench has a
network namespace of its own (then the test ports are its own and the window tests' machine lock is left
alone), and the program's web processes."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402


def own_network_namespace():
    """True when an ancestor of ours lives in another network namespace (`unshare -n` started us). The
    first process's namespace is not always readable (containers), our ancestors' are."""
    try:
        mine = os.readlink("/proc/self/ns/net")
        pid = os.getppid()
        while pid > 1:
            if os.readlink(f"/proc/{pid}/ns/net") != mine:
                return True
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
            pid = int(stat[stat.rfind(b")") + 2:].split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return False


def skip_machine_lock_in_own_namespace():
    """In a namespace of its own the test ports are the bench's: a long run must not hold up window tests."""
    if own_network_namespace():
        harness._machine_lock = True  # noqa: SLF001


def web_processes(pid):
    """The engine's web processes among the program's descendants (they run the page's scripts)."""
    return {p for p, argv in harness.descendants(pid) if argv and "WebKitWebProcess" in argv[0]}
