#!/usr/bin/env python3
"""Default fake sidecar for the window tests, installed under each sidecar's name.

Writes {name, argv, pid} to $CORVANE_E2E_MARKERS/<name>.<pid>.json. Started as the subtitle preview
worker it then stays up, also after its stdin closes, so that only a kill ends it; any other
invocation ends at once with status 0."""
import json
import os
import sys
import time

name = os.path.basename(sys.argv[0])
markers = os.environ.get("CORVANE_E2E_MARKERS")
if markers:
    record = {"name": name, "argv": sys.argv[1:], "pid": os.getpid(), "ppid": os.getppid()}
    path = os.path.join(markers, f"{name}.{os.getpid()}.json")
    with open(path + ".tmp", "w") as f:
        json.dump(record, f)
    os.rename(path + ".tmp", path)

if "--ai-longform-subtitle-preview-worker" in sys.argv[1:]:
    for _ in sys.stdin:
        pass
    time.sleep(120)
