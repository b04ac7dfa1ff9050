#!/usr/bin/env python3
"""Another local user racing the program in a folder both may write: started by a test as that user, with
one plan as its argument (JSON):

  "gate"     the program's child (or the test's server) creates "<gate>.started" when it is about to read
             or write (holding its pid, where it writes one); the racer then swaps names and creates
             "<gate>" to let it go on
  "hold"     true: the gate stays shut until that pid has ended (30 s at most), so a child the program
             ends for the swap never goes on
  "folders"  folders where every hidden staged entry of the program (".corvane-...") is swapped: a folder
             is moved away and one of the racer's own put under its name, holding links named "names" to
             "victim"; a file is replaced by a link to "victim"
  "names"    the names the program's children are likely to write in such a folder
  "victim"   a file the program's user may write and the racer may not
  "links"    [path, target] pairs: whatever is at path is moved away and a link to target put there
  "fifos"    paths: whatever is there is moved away and a FIFO put there
  "back"     true: once swapped, the "links" and "fifos" paths get back what was moved away, before the gate
             opens
  "flips"    [path, target, ...] lists: from the start, each path is made a link to its targets in turn,
             every 2 ms, until the file "stop" exists (no gate then); it prints "flipped <rounds>" at the end

It prints "ready" once it runs as that user, then "swapped <count>" once the gate is open, and ends.
"""
import json
import os
import sys
import time
import threading


def move_away(path):
    if os.path.lexists(path):
        os.rename(path, os.path.join(os.path.dirname(path), ".moved-" + os.path.basename(path)))


def hold(started):
    """Waits until the pid in `started` has ended, or 30 s."""
    with open(started) as f:
        text = f.read().strip()
    if not text:
        return
    pid = int(text)
    end = time.monotonic() + 30
    while time.monotonic() < end:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        except PermissionError:
            pass  # there, and not ours
        time.sleep(0.01)


def flip(flips, stop):
    """Turns each path into a link to its next target, every 2 ms, until `stop` exists (60 s at most)."""
    rounds = 0
    end = time.monotonic() + 60
    while not os.path.exists(stop) and time.monotonic() < end:
        for path, *targets in flips:
            os.symlink(targets[rounds % len(targets)], path + ".flip")
            os.rename(path + ".flip", path)
        rounds += 1
        time.sleep(0.002)
    return rounds


def main():
    plan = json.loads(sys.argv[1])
    if plan.get("flips"):
        done = []
        flipper = threading.Thread(target=lambda: done.append(flip(plan["flips"], plan["stop"])))
        flipper.start()
        print("ready uid=%d" % os.getuid(), flush=True)
        flipper.join()
        print("flipped %d" % done[0], flush=True)
        return 0
    print("ready uid=%d" % os.getuid(), flush=True)
    end = time.monotonic() + 60
    while not os.path.exists(plan["gate"] + ".started"):
        if time.monotonic() > end:
            print("never started", flush=True)
            return 1
        time.sleep(0.005)
    swapped = 0
    me = os.getuid()
    for folder in plan.get("folders", []):
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if not name.startswith(".corvane-") or st.st_uid == me:
                continue
            move_away(path)
            if os.path.isdir(os.path.join(folder, ".moved-" + name)):
                os.mkdir(path, 0o777)
                os.chmod(path, 0o777)
                for planted in plan.get("names", []):
                    os.symlink(plan["victim"], os.path.join(path, planted))
            else:
                os.symlink(plan["victim"], path)
            swapped += 1
    for path, target in plan.get("links", []):
        move_away(path)
        os.symlink(target, path)
        swapped += 1
    for path in plan.get("fifos", []):
        move_away(path)
        os.mkfifo(path, 0o666)
        swapped += 1
    if plan.get("back"):
        for path in [path for path, _ in plan.get("links", [])] + plan.get("fifos", []):
            os.unlink(path)
            os.rename(os.path.join(os.path.dirname(path), ".moved-" + os.path.basename(path)), path)
    if plan.get("hold"):
        hold(plan["gate"] + ".started")
    open(plan["gate"], "w").close()
    print("swapped %d" % swapped, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
