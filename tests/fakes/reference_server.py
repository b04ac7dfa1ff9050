#!/usr/bin/env python3
"""A loopback HTTP server for the reference-image tests. Prints its port on the first line of stdout.

GET /img/<name>.<ext>    200, an image body naming the path, Content-Type from the extension
GET /big/<n>             200, n bytes of image/png
GET /slow                answers only after 30 seconds
GET /missing             404
GET /teapot              499 (a status without a standard phrase)
GET /redirect?to=<url>   302 to <url>
GET /odd-type            200, a Content-Type holding a byte outside visible ASCII
GET /empty               200, no body
"""
import http.server
import socketserver
import sys
import time
import urllib.parse

TYPES = {"png": "image/png", "webp": "image/webp", "gif": "image/gif", "jpg": "image/jpeg"}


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

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        agent = self.headers.get("User-Agent", "")
        if url.path.startswith("/img/"):
            ext = url.path.rsplit(".", 1)[-1]
            self.answer(200, ("image " + url.path + " for " + agent).encode(), TYPES.get(ext, "image/jpeg"))
        elif url.path.startswith("/big/"):
            self.answer(200, b"x" * int(url.path[5:]), "image/png")
        elif url.path == "/slow":
            time.sleep(30)
            self.answer(200, b"late", "image/png")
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
        else:
            self.answer(404, b"", "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
sys.stdout.write("%d\n" % server.server_address[1])
sys.stdout.flush()
server.serve_forever()
