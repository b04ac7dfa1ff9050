#!/usr/bin/env python3
"""Serves the example page of this folder on http://127.0.0.1:3000/, the development build's address
(its window loads http://localhost:3000/), and prints what the page reports: each command's answer or
error and each event, one line each on standard output.

    python3 examples/serve.py      # scripts/run.sh --example starts it beside the window

Only this folder's files are served, to this machine only; nothing is installed with the program.
"""
import http.server
import json
import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ADDRESS = ("127.0.0.1", 3000)
PRINTING = threading.Lock()
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8"}


def report_line(record):
    """One line for a report of the page, `<kind> <name> <value as JSON>`: `answer <command> …`,
    `error <command> "<its text>"`, `event <name> <payload>`."""
    value = json.dumps(record.get("value"), ensure_ascii=False)
    return f"{record.get('kind')} {record.get('name')} {value}"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        name = self.path.split("?", 1)[0].lstrip("/") or "index.html"
        kind = TYPES.get(os.path.splitext(name)[1])
        path = os.path.join(HERE, name)
        if "/" in name or kind is None or not os.path.isfile(path):
            return self.send(404, "text/plain", b"not found")
        with open(path, "rb") as f:
            return self.send(200, kind, f.read())

    do_HEAD = do_GET

    def do_POST(self):
        if self.path != "/report":
            return self.send(404, "text/plain", b"not found")
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        try:
            record = json.loads(body)
        except ValueError:
            return self.send(400, "text/plain", b"not JSON")
        if isinstance(record, dict):
            # Reports come in on threads of their own: each line is written whole.
            with PRINTING:
                sys.stdout.write(report_line(record) + "\n")
                sys.stdout.flush()
        return self.send(204, "text/plain", b"")


def main():
    try:
        server = http.server.ThreadingHTTPServer(ADDRESS, Handler)
    except OSError as error:
        print(f"example: cannot serve on {ADDRESS[0]}:{ADDRESS[1]}: {error.strerror}", file=sys.stderr)
        return 1
    server.daemon_threads = True
    print(f"example: serving examples/ on http://{ADDRESS[0]}:{ADDRESS[1]}/ (the window loads http://localhost:{ADDRESS[1]}/)",
          flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
