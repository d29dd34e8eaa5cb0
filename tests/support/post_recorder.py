#!/usr/bin/env python3
"""An HTTP endpoint for tests that records every request it receives.

Listens on a free port of 127.0.0.1 (of ::1 with --ipv6) and writes the port to --port-file once it
accepts connections. Every request becomes one JSON line in --log:
{"method", "path", "headers": [[name, value], ...], "body"}, written before
the answer. It answers --status after --delay seconds, or, with --silent,
never: the connection stays open until the client gives up.
"""

import argparse
import json
import os
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--ipv6", action="store_true")
    options = parser.parse_args()

    log_lock = threading.Lock()
    never = threading.Event()

    class Recorder(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def record(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            line = json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": [[name, value] for name, value in self.headers.items()],
                "body": body.decode("utf-8", errors="replace"),
            }, ensure_ascii=False)
            with log_lock:
                with open(options.log, "a", encoding="utf-8") as log:
                    log.write(line + "\n")

        def answer(self):
            self.record()
            if options.silent:
                never.wait()
                return
            if options.delay > 0:
                time.sleep(options.delay)
            payload = b'{"code":0}'
            self.send_response(options.status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        do_POST = answer
        do_GET = answer

        def log_message(self, *args):
            pass

    class Server(ThreadingHTTPServer):
        address_family = socket.AF_INET6 if options.ipv6 else socket.AF_INET

    server = Server(("::1" if options.ipv6 else "127.0.0.1", 0), Recorder)
    server.daemon_threads = True
    temporary = options.port_file + ".part"
    with open(temporary, "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.replace(temporary, options.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
