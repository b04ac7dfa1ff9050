#!/usr/bin/env python3
"""Fake child that answers with a JSON reply line: copied into a test's sidecar folder under a sidecar's
name (`youtube_analyze`, `media_bridge`), or into a test's resource tree as a script ("youtube_search.py").

Every start appends one JSON line to $FAKE_SIDECAR_LOG: {"argv": [...], "env": {...}, "pid": n}.
Then it plays $FAKE_REPLY_STEPS, a JSON list of steps, in order:
  ["out", text] / ["err", text]   one line on standard output / standard error
  ["outhex", hex] / ["errhex", hex]  raw bytes (a line end included when wanted)
  ["write", path, text]           writes the file (its folder must exist)
  ["read", path]                  records {"read": what the file holds, or why it could not be read}
  ["run", program, args...]       runs the program and waits for it
  ["sleep", seconds]              waits
  ["exit", code]                  ends with that status (default 0 after the last step)
  ["hang"]                        starts `sleep 1000` in its group, records its pid, and never ends
In texts and paths, "<--flag>" stands for the argument after "--flag", as the child was handed it: a
path it reports is the name it was given, as a real sidecar's would be.
"""
import json
import os
import subprocess
import sys
import time

out = sys.stdout.buffer
err = sys.stderr.buffer


def record(entry):
    path = os.environ.get("FAKE_SIDECAR_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def handed(text, argv):
    for i, arg in enumerate(argv[:-1]):
        if arg.startswith("--"):
            text = text.replace("<" + arg + ">", argv[i + 1])
    return text


def main(argv):
    record({
        "argv": argv,
        "env": {name: os.environ.get(name) for name in ("PYTHONIOENCODING", "FAKE_INTERPRETER")},
        "pid": os.getpid(),
    })
    for step in json.loads(os.environ.get("FAKE_REPLY_STEPS", "[]")):
        kind = step[0]
        if kind in ("out", "err"):
            stream = out if kind == "out" else err
            stream.write(handed(step[1], argv).encode("utf-8") + b"\n")
            stream.flush()
        elif kind == "write":
            with open(handed(step[1], argv), "w", encoding="utf-8") as f:
                f.write(step[2])
        elif kind == "read":
            try:
                with open(handed(step[1], argv), encoding="utf-8", errors="replace") as f:
                    record({"read": f.read()})
            except OSError as e:
                record({"read": "unreadable: " + e.strerror})
        elif kind in ("outhex", "errhex"):
            stream = out if kind == "outhex" else err
            stream.write(bytes.fromhex(step[1]))
            stream.flush()
        elif kind == "run":
            subprocess.run([handed(arg, argv) for arg in step[1:]], check=False)
        elif kind == "sleep":
            time.sleep(step[1])
        elif kind == "exit":
            return step[1]
        elif kind == "hang":
            sleeper = subprocess.Popen(["sleep", "1000"])
            record({"sleeper": sleeper.pid})
            while True:
                time.sleep(1000)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
