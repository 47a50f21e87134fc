#!/usr/bin/python3
"""Plain HTTP server on 127.0.0.1 for tests.

Serves the files of --dir by path (the query is ignored), answers 404 for anything missing and a
302 to --redirect-to for the path /redirect. Every request line is appended to DIR/requests.log.
Prints "PORT <n>" once it listens and stops when its stdin closes.
"""
import argparse
import http.server
import os
import sys
import threading
import time
import urllib.parse


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--redirect-to", default="/")
    a = p.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(os.path.join(a.dir, "requests.log"), "a") as log:
                log.write(self.path + "\n")
            path = urllib.parse.urlsplit(self.path).path
            if path == "/slow":
                time.sleep(1)
                self.send_error(404)
                return
            if path == "/redirect":
                self.send_response(302)
                self.send_header("Location", a.redirect_to)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            file = os.path.normpath(os.path.join(a.dir, path.lstrip("/")))
            if not file.startswith(os.path.abspath(a.dir) + os.sep) or not os.path.isfile(file):
                self.send_error(404)
                return
            with open(file, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
