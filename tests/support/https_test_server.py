#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 whose every route is told by a JSON file how to misbehave.

Usage: https_test_server.py CERT KEY CONFIG LOG   (CERT and KEY "-": plain HTTP, no TLS;
       CERT "silent": take every connection and never read or answer, so a TLS handshake never
       ends; LOG gets {"connected": true} per connection)
Prints "PORT <n>" once it listens. CONFIG is re-read for every request:
  {"routes": {"/path": {
      "file": "/abs/file" | "body": "text",   the content (default empty)
      "status": 200,            status of an ordinary reply
      "ranges": true,           answer "Range: bytes=K-" with 206 from K (else ignore it: 200)
      "fail_first": [503, ...], statuses of the first requests to this path, one per request
      "cut_at": 1000,           end the connection once the body reaches this file offset ...
      "cut_times": 1,           ... for this many replies (default 1)
      "stall_after": 0,         send the head and this many body bytes, then nothing for 30 s
      "hang": true,             send nothing at all for 30 s, not even the head
      "stall_times": 1,         ... stall_after and hang only for this many requests (default all)
      "drip": [100, 250],       send the body 100 bytes at a time, one piece every 250 ms
      "redirect": "/other",     answer with this Location and "redirect_status" (default 302)
      "chunked": true,          send the body in chunked encoding, without a Content-Length
  }}}
LOG gets one JSON line per request: {"path": ..., "range": ... or null, "authorization": ... or
null}.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, CONFIG, LOG = sys.argv[1:5]
LOCK = threading.Lock()
SEEN = {}  # path -> requests so far
CUTS = {}  # path -> replies cut so far
STALLS = {}  # path -> replies stalled so far
CHUNK = 1 << 20


def route_for(path):
    with open(CONFIG, encoding="utf-8") as f:
        return json.load(f).get("routes", {}).get(path)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path
        range_header = self.headers.get("Range")
        with LOCK:
            with open(LOG, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": path, "range": range_header,
                                      "authorization": self.headers.get("Authorization")}) + "\n")
            index = SEEN.get(path, 0)
            SEEN[path] = index + 1
        route = route_for(path)
        if route is None:
            return self.reply_text(404, "no such route")
        if ("hang" in route or "stall_after" in route) and "stall_times" in route:
            with LOCK:
                stalled = STALLS.get(path, 0)
                if stalled < route["stall_times"]:
                    STALLS[path] = stalled + 1
                else:
                    route = {k: v for k, v in route.items() if k not in ("hang", "stall_after")}
        if route.get("hang", False):
            time.sleep(30)
            self.close_connection = True
            return
        fail_first = route.get("fail_first", [])
        if index < len(fail_first):
            return self.reply_text(fail_first[index], "scripted failure")
        if "redirect" in route:
            self.send_response(route.get("redirect_status", 302))
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "file" in route:
            with open(route["file"], "rb") as f:
                data = f.read() if os.path.getsize(route["file"]) < (64 << 20) else None
            size = os.path.getsize(route["file"])
        else:
            data = route.get("body", "").encode("utf-8")
            size = len(data)
        status = route.get("status", 200)
        start = 0
        if range_header and route.get("ranges", False) and range_header.startswith("bytes="):
            first = range_header[len("bytes="):].split("-", 1)[0]
            start = int(first)
            if start >= size:
                return self.reply_text(416, "range not satisfiable")
            status = 206
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        chunked = route.get("chunked", False)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size - start))
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        elif route.get("ranges", False):
            self.send_header("Accept-Ranges", "bytes")
        self.end_headers()

        end = size
        cut = False
        if "cut_at" in route:
            with LOCK:
                done = CUTS.get(path, 0)
                if done < route.get("cut_times", 1) and route["cut_at"] > start:
                    CUTS[path] = done + 1
                    end = min(size, route["cut_at"])
                    cut = True
        stall = "stall_after" in route
        if stall:
            end = min(end, start + route["stall_after"])
        self.chunked = chunked
        self.send_body(route, data, start, end)
        if chunked and not stall and not cut:
            self.wfile.write(b"0\r\n\r\n")
        if stall:
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
        elif cut:
            self.wfile.flush()
            self.close_connection = True

    def write_piece(self, piece):
        if getattr(self, "chunked", False):
            self.wfile.write(f"{len(piece):x}\r\n".encode("ascii") + piece + b"\r\n")
        else:
            self.wfile.write(piece)

    def send_body(self, route, data, start, end):
        if "drip" in route:
            piece, every_ms = route["drip"]
            content = data if data is not None else open(route["file"], "rb").read()
            for at in range(start, end, piece):
                self.write_piece(content[at:min(end, at + piece)])
                self.wfile.flush()
                time.sleep(every_ms / 1000)
            return
        if data is not None:
            if end > start:
                self.write_piece(data[start:end])
            return
        with open(route["file"], "rb") as f:
            f.seek(start)
            left = end - start
            while left > 0:
                piece = f.read(min(CHUNK, left))
                if not piece:
                    break
                self.write_piece(piece)
                left -= len(piece)

    def reply_text(self, status, text):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up mid-reply are what the tests are about


def silent():
    import socket
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps({"connected": True}) + "\n")


def main():
    if CERT == "silent":
        return silent()
    server = Server(("127.0.0.1", 0), Handler)
    if CERT != "-":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEY)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
