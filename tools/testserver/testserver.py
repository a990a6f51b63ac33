#!/usr/bin/env python3
"""Local HTTPS server for the download tests and the bundled sample update server.

Two commands:

  testserver.py make-certs DIR
      Makes a throw-away test CA and a server certificate for localhost and 127.0.0.1 in
      DIR (ca.pem, ca.key, server.pem, server.key) with the openssl command. Never commit
      what it makes.

  testserver.py serve --root DIR --cert server.pem --key server.key
                      [--port 0] [--port-file FILE] [--rules FILE] [--log FILE]
                      [--parent-pid PID]
      Serves the files under DIR over HTTPS on 127.0.0.1 only. GET and HEAD; a single
      "Range: bytes=a-b", "bytes=a-" or "bytes=-n" gets 206 with Content-Range, an
      unsatisfiable one 416 with "Content-Range: bytes */size", anything else 200 with the
      whole file; Content-Length is always sent. When listening it prints "PORT <n>" and
      writes the port to the port file (written whole, then renamed into place).

Misbehaviour rules (the --rules file, read anew on every request; absent means none): a
JSON array of objects, or an object {"generation": any, "rules": [...]} whose generation a
writer changes to restart the `times` counts. The first rule whose "path" equals the request
path (query excluded), or whose "prefix" begins it, applies:

  "times": N          apply to the first N matching requests only, counted from the last
                      change of the rules file's content; then serve normally
  "delay_ms": N       wait before answering
  "status": N         answer with this status and a short text body instead of the file
  "body": "text"      answer 200 (or "status") with this body instead of the file
  "ignore_range": true  answer 200 with the whole file whatever the Range header says
  "drop_after": N     send the headers as usual, then N bytes of the body, then close
  "body_short": N     announce the full length but send N bytes fewer, then close
  "body_extra": N     send N bytes more than announced, then close
  "chunked": true     announce no length: send the body in chunked transfer coding
  "headers": {..}     extra response headers
  "hang": true        read the request, then answer nothing and keep the connection open
  "stall_after": N    send the headers as usual, then N bytes of the body, then nothing more
                      while keeping the connection open
  "endless": true     answer 200 with a chunked body that never ends (until the client
                      closes, or after 1 GiB)
  "range_shift": N    answer a range request with the range N bytes further on, and a
                      Content-Range that says so
  "range_limit": N    answer a range request with its first N bytes only, and a
                      Content-Range that says so
  "piece_delay_ms": N send the body in pieces of 1024 bytes, waiting N ms before each
  "trickle_ms": N     send the whole answer, status line and headers included, one byte
                      every N ms, then close
  "trickle_body_ms": N  send the status line and headers at once, then the body one byte
                      every N ms, then close
  "hold_while": PATH  answer only once the file PATH is gone (the test removes it), or
                      after 120 s

A silent connection ("hang", "stall_after") is held for at most 120 s, then closed; a trickle
ends when the client closes.

Every request is appended to the --log file as one JSON line before it is answered:
{"n": <count for its path, from 1>, "method", "path", "query", "range", "headers"}.
"""

import argparse
import http.server
import json
import mimetypes
import os
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


# ---------------------------------------------------------------------------------------
# Certificates


def run_openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certs(folder):
    """A P-256 test CA and a server certificate for localhost and 127.0.0.1 signed by it."""
    os.makedirs(folder, exist_ok=True)
    run_openssl(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
                 "-subj", "/CN=Quillmarrow Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
    run_openssl(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"],
                folder)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n")
    run_openssl(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "server.pem", "-days", "30",
                 "-extfile", "server.ext"], folder)


# ---------------------------------------------------------------------------------------
# Rules and request log


class Rules:
    """The rules file, read anew on each request; `times` counts restart when it changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.text = None
        self.used = {}  # rule index -> requests it has applied to since the last change

    def match(self, url_path):
        if not self.path:
            return None
        try:
            with open(self.path, "r", encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            text = "[]"
        with self.lock:
            if text != self.text:
                self.text = text
                self.used = {}
            rules = json.loads(text) if text.strip() else []
            if isinstance(rules, dict):
                rules = rules.get("rules", [])
            for index, rule in enumerate(rules):
                if "path" in rule and rule["path"] != url_path:
                    continue
                if "prefix" in rule and not url_path.startswith(rule["prefix"]):
                    continue
                if "path" not in rule and "prefix" not in rule:
                    continue
                if "times" in rule:
                    if self.used.get(index, 0) >= rule["times"]:
                        continue
                    self.used[index] = self.used.get(index, 0) + 1
                return rule
        return None


class RequestLog:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.counts = {}

    def record(self, method, url_path, query, headers):
        with self.lock:
            n = self.counts.get(url_path, 0) + 1
            self.counts[url_path] = n
            if self.path:
                line = json.dumps({"n": n, "method": method, "path": url_path, "query": query,
                                   "range": headers.get("Range"),
                                   "headers": {k: v for k, v in headers.items()}})
                with open(self.path, "a", encoding="utf-8") as f:
                    f.write(line + "\n")


# ---------------------------------------------------------------------------------------
# Ranges


def parse_range(header, size):
    """(start, end_exclusive) for a single satisfiable range, "unsatisfiable", or None to
    answer the whole file (no header, several ranges, or a header that does not parse)."""
    if header is None:
        return None
    header = header.strip()
    if not header.startswith("bytes=") or "," in header:
        return None
    spec = header[len("bytes="):].strip()
    if "-" not in spec:
        return None
    first, last = (part.strip() for part in spec.split("-", 1))
    if not first.isdigit() and first != "":
        return None
    if not last.isdigit() and last != "":
        return None
    if first == "":
        if last == "":
            return None
        suffix = int(last)
        if suffix == 0:
            return "unsatisfiable"
        return (max(0, size - suffix), size)
    start = int(first)
    if last != "" and int(last) < start:
        return None  # syntactically invalid: ignored, as RFC 9110 says
    if start >= size:
        return "unsatisfiable"
    end = size if last == "" else min(int(last) + 1, size)
    return (start, end)


# ---------------------------------------------------------------------------------------
# Server


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuillmarrowTestServer/1"

    def setup(self):
        super().setup()
        self.request.settimeout(60)

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), fmt % args))

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        parsed = urllib.parse.urlsplit(self.path)
        url_path = urllib.parse.unquote(parsed.path)
        self.server.request_log.record(self.command, url_path, parsed.query, self.headers)
        rule = self.server.rules.match(url_path) or {}

        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        if rule.get("hold_while"):
            deadline = time.monotonic() + 120.0
            while os.path.exists(rule["hold_while"]) and time.monotonic() < deadline:
                time.sleep(0.01)
        if rule.get("hang"):
            self.hold_silent()
            return
        if rule.get("endless"):
            self.send_endless(send_body)
            return

        extra_headers = rule.get("headers", {})
        if "body" in rule or "status" in rule:
            status = rule.get("status", 200)
            body = rule.get("body")
            if body is None:
                body = "%d %s\n" % (status, self.responses.get(status, ("",))[0])
            if status in (204, 304) or status < 200:
                body = ""  # these statuses carry no body
            self.send_bytes(status, body.encode("utf-8"), None, extra_headers, rule, send_body)
            return

        content = self.read_file(url_path)
        if content is None:
            self.send_bytes(404, b"404 Not Found\n", None, extra_headers, {}, send_body)
            return

        # A file's type follows its extension, so that a browser shows a page as a page.
        file_type = mimetypes.guess_type(url_path)[0]
        size = len(content)
        wanted = None if rule.get("ignore_range") else parse_range(self.headers.get("Range"),
                                                                   size)
        if wanted == "unsatisfiable":
            headers = dict(extra_headers)
            headers["Content-Range"] = "bytes */%d" % size
            self.send_bytes(416, b"", None, headers, {}, send_body)
            return
        if wanted is None:
            self.send_bytes(200, content, file_type, extra_headers, rule, send_body)
            return
        start, end = wanted
        shift = rule.get("range_shift", 0)
        start, end = min(start + shift, size - 1), min(end + shift, size)
        if "range_limit" in rule:
            end = min(end, start + rule["range_limit"])
        headers = dict(extra_headers)
        headers["Content-Range"] = "bytes %d-%d/%d" % (start, end - 1, size)
        self.send_bytes(206, content[start:end], file_type, headers, rule, send_body)

    def read_file(self, url_path):
        root = os.path.realpath(self.server.root)
        target = os.path.realpath(os.path.join(root, url_path.lstrip("/")))
        if target != root and not target.startswith(root + os.sep):
            return None
        if not os.path.isfile(target):
            return None
        with open(target, "rb") as f:
            return f.read()

    def send_bytes(self, status, body, content_type, headers, rule, send_body):
        announced = len(body)
        if rule.get("trickle_ms") or rule.get("trickle_body_ms"):
            self.send_trickled(status, body, content_type, headers, rule, send_body)
            return
        self.send_response(status)
        self.send_header("Content-Type", content_type or "application/octet-stream")
        if rule.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            for name, value in headers.items():
                self.send_header(name, value)
            self.end_headers()
            if send_body:
                self.send_chunked(body)
            return
        self.send_header("Content-Length", str(announced))
        self.send_header("Accept-Ranges", "bytes")
        closing = any(k in rule for k in ("drop_after", "body_short", "body_extra",
                                          "stall_after"))
        if closing:
            self.send_header("Connection", "close")
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        if not send_body:
            return
        if "stall_after" in rule:
            try:
                self.wfile.write(body[:rule["stall_after"]])
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                return
            self.hold_silent()
            return
        if rule.get("piece_delay_ms"):
            try:
                for start in range(0, len(body), 1024):
                    time.sleep(rule["piece_delay_ms"] / 1000.0)
                    self.wfile.write(body[start:start + 1024])
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True
            return
        if "drop_after" in rule:
            body = body[:rule["drop_after"]]
        elif "body_short" in rule:
            body = body[:max(0, announced - rule["body_short"])]
        elif "body_extra" in rule:
            body = body + b"X" * rule["body_extra"]
        try:
            self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        if closing:
            self.close_connection = True
            self.drop_connection()

    def send_trickled(self, status, body, content_type, headers, rule, send_body):
        self.close_connection = True
        lines = ["HTTP/1.1 %d %s" % (status, self.responses.get(status, ("",))[0]),
                 "Content-Type: %s" % (content_type or "application/octet-stream"),
                 "Content-Length: %d" % len(body), "Connection: close"]
        lines += ["%s: %s" % (name, value) for name, value in headers.items()]
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if not send_body:
            body = b""
        if rule.get("trickle_ms"):
            at_once, slow, pause = b"", head + body, rule["trickle_ms"]
        else:
            at_once, slow, pause = head, body, rule["trickle_body_ms"]
        try:
            if at_once:
                self.wfile.write(at_once)
                self.wfile.flush()
            for i in range(len(slow)):
                time.sleep(pause / 1000.0)
                self.wfile.write(slow[i:i + 1])
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def send_chunked(self, body, size=16384):
        try:
            for start in range(0, len(body), size):
                piece = body[start:start + size]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def hold_silent(self, limit=120.0):
        """Sends nothing more; returns when the client closes, or after `limit` seconds."""
        self.close_connection = True
        deadline = time.monotonic() + limit
        raw = self.request
        while time.monotonic() < deadline:
            ready, _, _ = select.select([raw], [], [], 0.2)
            if ready:
                try:
                    if not raw.recv(1024):
                        return
                except (ssl.SSLWantReadError, BlockingIOError):
                    continue
                except (OSError, ssl.SSLError):
                    return

    def send_endless(self, send_body, limit=1 << 30):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if not send_body:
            return
        piece = b"Q" * 16384
        chunk = b"%x\r\n" % len(piece) + piece + b"\r\n"
        try:
            for _ in range(limit // len(piece)):
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def drop_connection(self):
        # Close without a TLS close_notify alert: the client sees the transfer break off.
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def socketserver_bind(server):
    socketserver.TCPServer.server_bind(server)


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, context, root, rules, request_log, verbose):
        super().__init__(("127.0.0.1", port), Handler)
        self.context = context
        self.root = root
        self.rules = rules
        self.request_log = request_log
        self.verbose = verbose

    def server_bind(self):
        # HTTPServer.server_bind looks up the host's full name, which can stall for seconds
        # without a resolver; loopback needs no name.
        socketserver_bind(self)
        self.server_name = "127.0.0.1"
        self.server_port = self.server_address[1]

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the request's own thread (first read), so a client that
        # stalls in it cannot hold up the accept loop.
        tls = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return tls, address

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def write_port_file(path, port):
    temporary = path + ".yeni"
    with open(temporary, "w") as f:
        f.write("%d\n" % port)
    os.replace(temporary, path)


def exit_with_parent(parent):
    """Ends the server when `parent`, the process that started it, is gone (a test that
    crashed before its fixture could stop it), so no orphan keeps a port or the test runner's
    output open."""

    def watch():
        while True:
            time.sleep(0.5)
            if os.getppid() != parent:
                os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def serve(args):
    if args.parent_pid:
        exit_with_parent(args.parent_pid)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = TlsServer(args.port, context, args.root, Rules(args.rules), RequestLog(args.log),
                       args.verbose)
    port = server.server_address[1]
    if args.port_file:
        write_port_file(args.port_file, port)
    print("PORT %d" % port, flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    certs = commands.add_parser("make-certs", help="make a test CA and a server certificate")
    certs.add_argument("folder")
    run = commands.add_parser("serve", help="serve a folder over HTTPS on 127.0.0.1")
    run.add_argument("--root", required=True)
    run.add_argument("--cert", required=True)
    run.add_argument("--key", required=True)
    run.add_argument("--port", type=int, default=0)
    run.add_argument("--port-file")
    run.add_argument("--rules")
    run.add_argument("--log")
    run.add_argument("--verbose", action="store_true")
    run.add_argument("--parent-pid", type=int,
                     help="stop when this process, the one that started the server, ends")
    args = parser.parse_args()
    if args.command == "make-certs":
        make_certs(args.folder)
    else:
        serve(args)


if __name__ == "__main__":
    main()
