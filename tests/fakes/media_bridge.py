#!/usr/bin/env python3
"""Fake renderer sidecar for tests: copied into a temporary sidecar folder as `media_bridge`.

Render-job mode picks a scenario by the job id's prefix; worker mode picks one by the request's text. A
render job with an output folder writes its video there, and reports it (in its progress and its result
line) by the folder's name as it was handed; a clip-edit job records what it read of its source. In the
scripted lines "<output_dir>" and "<source>" stand for those two as the renderer was handed them.
The clip-edit modes answer for the ranges they got, or follow the JSON script in the file named by
$FAKE_CLIP_SCRIPT (read at every start, so a test may change it between calls):
  "stdout", "stderr": lines to print instead of the default answer (a text, in which "<source>" stands for
  the source as it was handed and "<output>" for the output path, or {"b64": raw bytes});
  "stderr_bytes": filler written to stderr before anything else;
  "write": the text written to the output path (null: nothing is written);
  "child": seconds a child of its own (sleep) runs, started after writing; its pid is logged as "child_pid";
  "sleep": seconds to wait after writing, before anything is printed (a long render);
  "exit": the exit code; "kill": end by SIGKILL instead.
Subtitle-blur mode follows the plan file "<video>.plan.json" beside the video when there is one (the input
it is handed lies in a hidden private folder beside the video, or in a folder of its own there: the plan is
looked for beside the private folder)
({"stdout": [...], "stderr": [...], "exit": n, "kill": true}; a line given as {"b64": ...} is written as
those raw bytes, and "{input}" in a line stands for the input argument), else it writes "blurred " and
what it read to "<input>.blurred.mp4" beside its input and answers success with that output_path: as it
was handed the input, or, with the plan {"report": ...}, by that path "resolved" (links and /proc names
resolved), "relative" to its working folder (resolved first), "chdir": by its bare name after changing into
the input's folder, {"path": P}: as P (written where it would be all the same), or, for "deeper", written in
a new folder beside the input instead; with {"chown": uid} the output is given to that user; with
{"echo": true} the answer also names the input as handed ("read": ["read <input>"]).
It records whether its input is a symbolic link ("input_link": its target).
The clip-edit and blur modes read the start of their source, as a renderer would, and record it.
With $FAKE_GATE set they first create "<gate>.started" (holding their pid), then wait (20 s at most) until
"<gate>" exists before they read or write anything, and take both away: a test may change the files
meanwhile.
Every start appends one JSON line to $FAKE_SIDECAR_LOG when that variable is set.
"""
import base64
import json
import os
import signal
import subprocess
import sys
import time

RENDER_FLAGS = {
    "--ai-infl-shortform", "--clip-edit-longform", "--clip-edit-shortform",
    "--shopping-overseas-shorts-mix", "--instatoon", "--shortform",
}
WORKER_FLAG = "--ai-longform-subtitle-preview-worker"
CLIP_FLAGS = {"--clip-edit-preview", "--clip-edit-export"}
SEGMENTS_ONLY = "__segments_only__"
BLUR_FLAG = "--shopping-blur-subtitle-area"
READY = b"CORVANE_AI_LONGFORM_SUBTITLE_PREVIEW_READY"
OK = b"CORVANE_AI_LONGFORM_SUBTITLE_PREVIEW_OK:"
ERROR = b"CORVANE_AI_LONGFORM_SUBTITLE_PREVIEW_ERROR:"
PNG = b"\x89PNG\r\n\x1a\n"

out = sys.stdout.buffer
err = sys.stderr.buffer


def record(entry):
    path = os.environ.get("FAKE_SIDECAR_LOG")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def emit(stream, line):
    stream.write(line if isinstance(line, bytes) else line.encode("utf-8"))
    stream.write(b"\n")
    stream.flush()


def pass_gate():
    gate = os.environ.get("FAKE_GATE")
    if not gate:
        return
    # Whole when it appears: a racer reads the pid as soon as it sees the file.
    with open(gate + ".started.part", "w") as f:
        f.write(str(os.getpid()))
    os.rename(gate + ".started.part", gate + ".started")
    end = time.monotonic() + 20
    while not os.path.exists(gate) and time.monotonic() < end:
        time.sleep(0.01)
    for name in (gate, gate + ".started"):
        try:
            os.unlink(name)
        except FileNotFoundError:
            pass


def read_source(path):
    """The first bytes of the source as text (one character per byte), or why it could not be read."""
    try:
        with open(path, "rb") as f:
            return f.read(256).decode("latin-1")
    except OSError as e:
        return "unreadable: " + e.strerror


def progress(value, message):
    return json.dumps({"type": "progress", "value": value, "message": message}, ensure_ascii=False)


def render(argv):
    rest = argv[1:]
    flag = rest.pop(0) if rest and rest[0] in RENDER_FLAGS else None
    settings = json.loads(base64.b64decode(rest[0], validate=True).decode("utf-8"))
    job_id = rest[1]
    output_dir = rest[4] if len(rest) > 4 else None
    source = settings.get("clip_edit_local_video_path")
    record({
        "argv": argv[1:],
        "env": {
            "API_BASE_URL": os.environ.get("API_BASE_URL"),
            "PYTHONIOENCODING": os.environ.get("PYTHONIOENCODING"),
            "TIDEWELL_FLOW_BRIDGE_TOKEN": os.environ.get("TIDEWELL_FLOW_BRIDGE_TOKEN"),
        },
        "flag": flag,
        "pid": os.getpid(),
        "settings": settings,
        "read": read_source(source) if source else None,
    })

    if job_id.startswith("ok-"):
        emit(out, progress(10, "장면 준비"))
        emit(err, json.dumps({"type": "status", "value": 42.5, "message": "encoding"}))
        emit(out, progress(90.0, None))
        # Handed no folder, it names no video: there is none it could be believed for.
        result = {"success": True}
        if output_dir:
            result["output_path"] = os.path.join(output_dir, job_id + ".mp4")
            with open(result["output_path"], "w") as f:
                f.write("rendered " + job_id)
            emit(err, "writing " + result["output_path"])
        emit(out, json.dumps(result, ensure_ascii=False))
        return 0
    if job_id.startswith("fail-"):
        emit(err, "Traceback (most recent call last):")
        emit(err, '  File "/opt/renderer/render.py", line 12, in <module>')
        emit(out, json.dumps({"success": False, "error": "download failed for https://x/y?sig=secret"}))
        return 1
    if job_id.startswith("hang-"):
        child = subprocess.Popen(["sleep", "1000"])
        record({"job_id": job_id, "child_pid": child.pid})
        emit(out, progress(5, "hanging"))
        while True:
            time.sleep(1000)
    if job_id.startswith("segv-"):
        emit(out, progress(1, "about to crash"))
        os.kill(os.getpid(), signal.SIGSEGV)
        return 0
    if job_id.startswith("burst-"):
        count = int(os.environ.get("FAKE_BURST_LINES", "100000"))
        for i in range(count):
            out.write(b'{"type":"progress","value":%d.5,"message":"line %d"}\n' % (i % 100, i))
        out.flush()
        return 0
    if job_id.startswith("bytes-"):
        emit(out, b"\xff\xfe not text")
        emit(err, b"\xc3\x28 error in bytes")
        emit(out, progress(50, "after bytes"))
        return 0
    if job_id.startswith("tail-"):
        for i in range(1000):
            out.write(b'{"type":"progress","value":%d,"message":"tail %d"}\n' % (i % 100, i))
        out.write(json.dumps({"success": True}).encode() + b"\n")
        out.flush()
        os._exit(0)
    if job_id.startswith("script-"):
        # Lines given by the test: a JSON list of [stream, text], written in order.
        for stream, line in json.loads(os.environ.get("FAKE_RENDER_LINES", "[]")):
            line = line.replace("<output_dir>", output_dir or "").replace("<source>", source or "")
            emit(out if stream == "out" else err, line)
        return int(os.environ.get("FAKE_RENDER_EXIT", "0"))
    emit(out, json.dumps({"success": True}))
    return 0


def worker(argv):
    record({"argv": argv[1:], "pid": os.getpid(), "worker": True})
    marker = os.environ.get("FAKE_WORKER_MARKER") or os.path.join(
        os.path.dirname(os.path.abspath(argv[0])), "die-once.marker")
    emit(out, READY)
    for raw in sys.stdin.buffer:
        raw = raw.strip()
        if not raw:
            continue
        body = base64.b64decode(raw, validate=True)
        request = json.loads(body.decode("utf-8"))
        text = request.get("text")
        if text == "die" or (text == "die-once" and not os.path.exists(marker)):
            if text == "die-once":
                open(marker, "w").close()
            emit(err, "Traceback (most recent call last):")
            emit(err, '  File "worker.py", line 3, in draw')
            emit(err, "ValueError: boom")
            return 3
        if text == "hang":
            continue
        emit(out, "unrelated chatter")
        emit(out, "short")
        if text == "notpng":
            emit(out, OK + base64.b64encode(b"hello"))
        elif text == "err":
            emit(out, ERROR + base64.b64encode("폰트 없음".encode("utf-8")))
        elif text == "badb64":
            emit(out, OK + b"abc")
        else:
            emit(out, OK + base64.b64encode(PNG + body))
    return 0


def clip_edit(argv):
    flag = argv[1]
    # Paths are bytes as the file system names them, UTF-8 or not.
    decoded = [os.fsdecode(base64.b64decode(a, validate=True)) for a in argv[2:5]]
    pass_gate()
    record({"argv": argv[1:], "pid": os.getpid(), "clip_edit": flag, "read": read_source(decoded[0])})
    segments = json.loads(decoded[1])
    output = decoded[2] if len(decoded) > 2 and decoded[2] != SEGMENTS_ONLY else None
    script = {}
    if os.environ.get("FAKE_CLIP_SCRIPT"):
        with open(os.environ["FAKE_CLIP_SCRIPT"], encoding="utf-8") as f:
            script = json.load(f)

    if script.get("stderr_bytes"):
        err.write(b"x" * (script["stderr_bytes"] - 1) + b"\n")
        err.flush()
    if output is not None:
        content = script.get("write", "rendered " + flag)
        if content is not None:
            with open(output, "wb") as f:
                f.write(content.encode("utf-8"))
    if script.get("child"):
        child = subprocess.Popen(["sleep", str(script["child"])])
        record({"child_pid": child.pid})
    if script.get("sleep"):
        time.sleep(script["sleep"])
    for stream, key in ((err, "stderr"), (out, "stdout")):
        default = [] if key == "stderr" or flag == "--clip-edit-export" else [json.dumps({"segments": segments})]
        for line in script.get(key, default):
            emit(stream, base64.b64decode(line["b64"]) if isinstance(line, dict)
                 else line.replace("<source>", decoded[0]).replace("<output>", output or ""))
    if script.get("kill"):
        os.kill(os.getpid(), signal.SIGKILL)
    return script.get("exit", 0)


def blur(argv):
    source = argv[argv.index("--input") + 1]
    pass_gate()
    record({"argv": argv[1:], "blur": True, "read": read_source(source),
            "input_link": os.readlink(source) if os.path.islink(source) else None})
    # The plan lies beside the private folder the input is in (perhaps in a folder of its own there); an
    # input that is a link to the video resolves to the video itself.
    parts = os.path.realpath(source).split(os.sep)
    boxes = [i for i, part in enumerate(parts[:-1]) if part.startswith(".corvane-")]
    folder = os.sep.join(parts[: boxes[-1]] if boxes else parts[:-1]) or os.sep
    plan_file = os.path.join(folder, os.path.basename(source) + ".plan.json")
    plan = {}
    if os.path.exists(plan_file):
        with open(plan_file, encoding="utf-8") as f:
            plan = json.load(f)
    if set(plan) <= {"report", "echo", "chown"}:
        report = plan.get("report")
        output = source + ".blurred.mp4"
        if report == "deeper":
            os.mkdir(os.path.join(os.path.dirname(source), "deeper"))
            output = os.path.join(os.path.dirname(source), "deeper", os.path.basename(output))
        with open(output, "w", encoding="latin-1") as f:
            f.write("blurred " + read_source(source))
        if "chown" in plan:
            os.chown(output, plan["chown"], plan["chown"])
        if report == "resolved":
            output = os.path.realpath(output)
        elif report == "relative":
            output = os.path.relpath(os.path.realpath(output))
        elif report == "chdir":
            os.chdir(os.path.dirname(source))
            output = os.path.basename(output)
        elif isinstance(report, dict):
            output = report["path"]
        reply = {"success": True, "output_path": output}
        if plan.get("echo"):
            reply["read"] = ["read " + source]
        emit(out, json.dumps(reply))
        return 0
    for stream, key in ((out, "stdout"), (err, "stderr")):
        for line in plan.get(key, []):
            emit(stream, base64.b64decode(line["b64"]) if isinstance(line, dict) else line.replace("{input}", source))
    if plan.get("kill"):
        os.kill(os.getpid(), signal.SIGKILL)
    return plan.get("exit", 0)


def main(argv):
    if len(argv) > 1 and argv[1] == WORKER_FLAG:
        return worker(argv)
    if len(argv) > 1 and argv[1] in CLIP_FLAGS:
        return clip_edit(argv)
    if len(argv) > 1 and argv[1] == BLUR_FLAG:
        return blur(argv)
    return render(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
