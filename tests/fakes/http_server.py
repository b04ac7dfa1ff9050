#!/usr/bin/env python3
"""A loopback HTTP server for the tests of outgoing requests. Prints its port on the first line of stdout.

GET /img/<name>.<ext>    200, an image body naming the path and the user agent, Content-Type from the extension
GET /big/<n>             200, n bytes of image/png
GET /slow                answers only after 30 seconds
GET /stall-body          200 with a 100-byte length, sends 10 bytes, then nothing for 30 seconds
GET /abort               200 with a 1000-byte length, sends 10 bytes, then closes the connection
GET /missing             404
GET /teapot              499 (a status without a standard phrase)
GET /redirect?to=<url>   302 to <url>
GET /odd-type            200, a Content-Type holding a byte outside visible ASCII
GET /empty               200, no body
GET /hops/<k>            302 to /hops/<k-1>; /hops/0 answers 200 "arrived"
GET /huge/<n>            200, n bytes streamed in 64 KiB chunks, never held whole: byte i is i % 256
GET /log                 JSON list of every request before it (this route excluded), in arrival order:
                         {"method", "path" (with its query), "agent", "accept"}
GET /file?path=<path>    200, the bytes of that local file
GET /gated?gate=<path>   200 with a 20-byte length, sends 10 bytes, creates "<path>.started", waits (30 s at
                         most) until <path> exists, takes both away, then sends the other 10 bytes
POST /upload?status=<n>  answers status n (default 200) with JSON describing the request: the user agent,
                         the Authorization header and each multipart part in order (name, file name,
                         content type, and the value of a text part or the size and sha256 of a file part)
POST /analyze?status=<n>&body=<text>&location=<url>&stall=head|body
                         records the request (its headers, and each part as describe_part tells it), then
                         answers status n (default 200) with the body text (default {"success": true}) and a
                         Location when given; stall=head answers nothing for 30 s, stall=body sends the head
                         and 10 of 100 body bytes first
GET /analyze/requests    the records of the POSTs to /analyze so far, as a JSON list
"""
import email.parser
import email.policy
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse

TYPES = {"png": "image/png", "webp": "image/webp", "gif": "image/gif", "jpg": "image/jpeg"}
PATTERN = bytes(range(256)) * 256
REQUESTS = []

ANALYZED = []
ANALYZED_LOCK = threading.Lock()


def describe_part(part):
    """A multipart part as parsed by python's own email parser: its headers, size and digest."""
    payload = part.get_payload(decode=True) or b""
    described = {
        "name": part.get_param("name", header="content-disposition"),
        "filename": part.get_filename(),
        "type": part.get("Content-Type"),
        "headers": [[k, str(v)] for k, v in part.items()],
        "size": len(payload),
        "sha256": hashlib.sha256(payload).hexdigest(),
    }
    if described["filename"] is None:
        described["value"] = payload.decode("utf-8", "replace")
    return described


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type=None, extra=()):
        self.send_response_only(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def partial(self, declared, sent, then):
        self.close_connection = True
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % declared + b"x" * sent)
        self.wfile.flush()
        then()

    def gate(self, gate):
        open(gate + ".started", "w").close()
        end = time.monotonic() + 30
        while not os.path.exists(gate) and time.monotonic() < end:
            time.sleep(0.01)
        for name in (gate, gate + ".started"):
            try:
                os.unlink(name)
            except FileNotFoundError:
                pass

    def record(self):
        REQUESTS.append({"method": self.command, "path": self.path,
                         "agent": self.headers.get("User-Agent"), "accept": self.headers.get("Accept")})

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        agent = self.headers.get("User-Agent", "")
        if url.path == "/log":
            self.answer(200, json.dumps(REQUESTS).encode(), "application/json")
            return
        self.record()
        if url.path.startswith("/img/"):
            ext = url.path.rsplit(".", 1)[-1]
            self.answer(200, ("image " + url.path + " for " + agent).encode(), TYPES.get(ext, "image/jpeg"))
        elif url.path.startswith("/big/"):
            self.answer(200, b"x" * int(url.path[5:]), "image/png")
        elif url.path == "/slow":
            time.sleep(30)
            self.answer(200, b"late", "image/png")
        elif url.path == "/stall-body":
            self.partial(100, 10, lambda: time.sleep(30))
        elif url.path == "/abort":
            self.partial(1000, 10, lambda: None)
        elif url.path == "/missing":
            self.answer(404, b"no", "text/plain")
        elif url.path == "/teapot":
            self.answer(499, b"", "text/plain")
        elif url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query)["to"][0]
            self.answer(302, b"", None, [("Location", target)])
        elif url.path == "/odd-type":
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: image/png\xff\r\nContent-Length: 3\r\n"
                             b"Connection: close\r\n\r\nodd")
        elif url.path == "/empty":
            self.answer(200, b"", "image/png")
        elif url.path.startswith("/hops/"):
            left = int(url.path[6:])
            if left > 0:
                self.answer(302, b"", None, [("Location", "/hops/%d" % (left - 1))])
            else:
                self.answer(200, b"arrived", "text/plain")
        elif url.path.startswith("/huge/"):
            self.huge(int(url.path[6:]))
        elif url.path == "/gated":
            self.partial(20, 10, lambda: self.gate(urllib.parse.parse_qs(url.query)["gate"][0]))
            self.wfile.write(b"x" * 10)
        elif url.path == "/file":
            with open(urllib.parse.parse_qs(url.query)["path"][0], "rb") as f:
                self.answer(200, f.read(), "audio/mpeg")
        elif url.path == "/analyze/requests":
            with ANALYZED_LOCK:
                self.answer(200, json.dumps(ANALYZED).encode(), "application/json")
        else:
            self.answer(404, b"", "text/plain")

    def huge(self, size):
        self.send_response_only(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        left = size
        while left > 0:
            chunk = PATTERN[:min(left, len(PATTERN))]
            self.wfile.write(chunk)
            left -= len(chunk)

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() != "chunked":
            return self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = b""
        while True:
            size = int(self.rfile.readline().split(b";")[0], 16)
            if size == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline()

    def analyze(self, url, body):
        query = urllib.parse.parse_qs(url.query)
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "chunked": self.headers.get("Transfer-Encoding", "").lower() == "chunked",
            "content_length": self.headers.get("Content-Length"),
            "body_size": len(body),
            "multipart": message.is_multipart(),
            "parts": [describe_part(p) for p in message.iter_parts()] if message.is_multipart() else [],
        }
        with ANALYZED_LOCK:
            ANALYZED.append(record)
        stall = query.get("stall", [""])[0]
        if stall == "head":
            self.close_connection = True
            time.sleep(30)
            return
        if stall == "body":
            self.partial(100, 10, lambda: time.sleep(30))
            return
        status = int(query.get("status", ["200"])[0])
        reply = query.get("body", ['{"success": true}'])[0].encode()
        extra = [("Location", query["location"][0])] if "location" in query else []
        self.answer(status, reply, "application/json", extra)

    def do_POST(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        if url.path == "/analyze":
            self.analyze(url, body)
            return
        if url.path != "/upload":
            self.answer(404, b"", "text/plain")
            return
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
        parts = []
        for part in message.iter_parts() if message.is_multipart() else []:
            payload = part.get_payload(decode=True)
            described = {
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_filename(),
                "type": part.get("Content-Type"),
            }
            if described["filename"] is None:
                described["value"] = payload.decode("utf-8", "replace")
            else:
                described["size"] = len(payload)
                described["sha256"] = hashlib.sha256(payload).hexdigest()
            parts.append(described)
        reply = {
            "agent": self.headers.get("User-Agent"),
            "authorization": self.headers.get("Authorization"),
            "parts": parts,
        }
        status = int(urllib.parse.parse_qs(url.query).get("status", ["200"])[0])
        self.answer(status, json.dumps(reply).encode(), "application/json")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
sys.stdout.write("%d\n" % server.server_address[1])
sys.stdout.flush()
server.serve_forever()
