#!/usr/bin/env python3
"""Fake ffmpeg / ffprobe for tests: copied into a temporary sidecar folder under either name.

Each start appends {"name", "argv"} as one JSON line to calls.jsonl in its folder, then follows the plan
<name>.plan.json there (every key optional):

  "sleep"    seconds to wait first
  "stdout", "stderr"
             lines to print; a line given as {"b64": "..."} is written as those raw bytes
  "write"    what to put in the output file (the last argument, without "file:"):
               {"per_kbps": n}  n bytes for each kbit/s of the "-b:v" value
               {"bytes": n}     n bytes
               "copy"           the input file (the argument after "-i")
  "exit"     exit code (default 0)
  "kill"     true: die of SIGKILL instead of exiting
"""
import base64
import json
import os
import signal
import sys
import time

here = os.path.dirname(os.path.abspath(sys.argv[0]))
name = os.path.basename(sys.argv[0])
argv = sys.argv[1:]


def plain(arg):
    return arg[len("file:"):] if arg.startswith("file:") else arg


def emit(stream, line):
    data = base64.b64decode(line["b64"]) if isinstance(line, dict) else line.encode("utf-8")
    stream.write(data + b"\n")
    stream.flush()


with open(os.path.join(here, "calls.jsonl"), "a", encoding="utf-8") as log:
    log.write(json.dumps({"name": name, "argv": argv}, ensure_ascii=False) + "\n")

plan_file = os.path.join(here, name + ".plan.json")
plan = {}
if os.path.exists(plan_file):
    with open(plan_file, encoding="utf-8") as f:
        plan = json.load(f)

time.sleep(plan.get("sleep", 0))
for line in plan.get("stdout", []):
    emit(sys.stdout.buffer, line)
for line in plan.get("stderr", []):
    emit(sys.stderr.buffer, line)

write = plan.get("write")
if write is not None and argv:
    output = plain(argv[-1])
    if write == "copy":
        with open(plain(argv[argv.index("-i") + 1]), "rb") as f:
            data = f.read()
    elif "per_kbps" in write:
        kbps = int(argv[argv.index("-b:v") + 1].rstrip("k"))
        data = b"v" * (kbps * write["per_kbps"])
    else:
        data = b"v" * write["bytes"]
    with open(output, "wb") as f:
        f.write(data)

if plan.get("kill"):
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(plan.get("exit", 0))
