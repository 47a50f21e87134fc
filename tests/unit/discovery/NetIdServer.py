#!/usr/bin/python3
"""Local HTTPS stand-in for the two recognition services, used by NetIdTest.

Usage: NetIdServer.py CERT KEY LOGFILE
Exits when its standard input closes, so a test that dies takes its server with it. Listens on 127.0.0.1 on a free port and prints that port on its first line. The first path
segment names the reply (see REPLIES), an optional second segment a delay in milliseconds:
/recognition, /echo/30?mac=..&hostname=.. . Every request is appended to LOGFILE as one JSON
line, with the number of requests in flight when it arrived.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

FULL = {"type": "Phone", "brand": "Acme", "model": "X1", "os_name": "Android",
        "type_name": "Smartphone"}

# name -> (status, body text); None as the body means "computed from the request".
REPLIES = {
    "recognition": (200, json.dumps({"recognition": FULL, "mac": {"type": "Wrong"}})),
    "mac": (200, json.dumps({"mac": {"type": "Printer", "brand": "Inkco"}})),
    "emptyrecognition": (200, '{"recognition": {}}'),
    "neither": (200, '{"status": "unknown", "count": 3}'),
    "error": (500, '{"recognition": {"type": "Phone"}}'),
    "badjson": (200, '{"recognition": {"type": "Phone"'),
    "slow": (200, json.dumps({"recognition": FULL})),
    "live": (200, json.dumps({"type": "Camera", "brand": "Lensa", "model": 42,
                              "os_name": "RTOS", "os-name": "Other", "type-name": "IP camera"})),
    "echo": (200, None),
    "blankmodel": (200, '{"type": "Router", "model": ""}'),
}

lock = threading.Lock()
in_flight = 0
log_file = None


def log(entry):
    with lock:
        log_file.write(json.dumps(entry) + "\n")
        log_file.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one(self, method):
        global in_flight
        # A slow request outlives its client; it must not count against the next test.
        counted = not self.path.startswith("/slow")
        with lock:
            if counted:
                in_flight += 1
            now = in_flight
        try:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            url = urlsplit(self.path)
            parts = [p for p in url.path.split("/") if p]
            name = parts[0] if parts else ""
            delay = int(parts[1]) / 1000 if len(parts) > 1 else 0
            if name == "slow":
                # Far beyond the client's 5 s time-out, even on a loaded machine.
                delay = 20
            log({"method": method, "path": self.path, "body": body, "in_flight": now,
                 "port": self.client_address[1],
                 "content_type": self.headers.get("Content-Type", ""),
                 "connection": self.headers.get("Connection", "")})
            time.sleep(delay)
            status, text = REPLIES.get(name, (404, "{}"))
            if text is None:
                # Echo: the MAC the client sent, so each caller can check it got its own answer.
                # Service A knows only MACs that end in an even digit.
                if method == "POST":
                    mac = json.loads(body).get("mac", "")
                    if mac and int(mac[-1], 16) % 2:
                        text = '{"status": "unknown"}'
                    else:
                        text = json.dumps({"recognition": {"type": "Kind-" + mac}})
                else:
                    mac = parse_qs(url.query).get("mac", [""])[0]
                    text = json.dumps({"type": "Kind-" + mac})
            data = text.encode()
            # Done before the reply leaves: the client may send its next request the moment the
            # reply arrives, perhaps on another connection served by another thread.
            with lock:
                if counted:
                    in_flight -= 1
                    counted = False
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
        finally:
            with lock:
                if counted:
                    in_flight -= 1

    def do_GET(self):
        self.handle_one("GET")

    def do_POST(self):
        self.handle_one("POST")


def exit_with_parent():
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    global log_file
    threading.Thread(target=exit_with_parent, daemon=True).start()
    cert, key, log_name = sys.argv[1:4]
    log_file = open(log_name, "a", encoding="utf-8")
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
