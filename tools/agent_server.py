#!/usr/bin/env python3
"""A scriptable HTTP(S) server for the install-agent archive, on loopback.

Serves files or fixed texts at URL paths, with a behaviour chosen per path
(status codes, redirects, entity tags, broken or slow bodies), and records
every request it answers. Built for the installer's tests, demo and
benchmarks; Python 3 standard library only.

Usage:
  agent_server.py [--config FILE] [--file URLPATH=PATH]... [--port N]
                  [--port-file FILE] [--log FILE] [--cert PEM --key PEM]
                  [--bind ADDRESS] [--verbose]

When it listens it prints the port on a line of its own to standard output
and, with --port-file, writes it (followed by a line feed) to that file, which
appears whole (written beside it, then renamed). It runs until it is killed.

The config file is JSON and is read again for every request, so a test can
change what is served between runs; replace it by renaming a new file over it
(a half-written file is ignored and the last good config stays in force).

  {"routes": {"/agent.zip": {ROUTE}, ...}}

ROUTE keys (all optional):
  file           path of the file served as the body (opened on every request
                 and streamed; a file that cannot be read is answered 404)
  body           the body as text, when there is no "file" (default: empty)
  status         status of every answer (default 200, or 302 with "location")
  head_status    status for HEAD requests only (e.g. 405)
  get_status     status for GET requests only (e.g. 500); the body is sent
  location       value of a Location header (a path or an absolute URL)
  etag           entity-tag value; "{n}" in it becomes the number of requests
                 this path has answered so far, this one included (1, 2, ...)
  etag_field     the header's field name exactly as sent (default "ETag")
  etag_line_length
                 pad the value with "x" (inside its closing quote, if any) so
                 that the whole header line "FIELD: VALUE\\r\\n" is this long
  truncate       true: announce the whole Content-Length, send half the body,
                 then close the connection
  chunk_size     bytes per write of the body (default 65536)
  chunk_delay    seconds to sleep before each chunk (a slow body)
  header_delay   seconds to wait, once the request is logged, before the
                 status line is sent (a server slow to answer)
  reset_headers  true: send a partial status line, then reset the connection
                 (no headers ever complete)

A path that no route names is answered 404. --file URLPATH=PATH adds a plain
route {"file": PATH} (the config file's routes win).

Log (--log): one JSON object per line, written when the answer starts:
  {"method": "HEAD", "path": "/agent.zip", "status": 200}
"""

import argparse
import http.server
import io
import ipaddress
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time


class Behaviour:
    """The routes in force: the config file, reread per request, over --file."""

    def __init__(self, config_path, file_routes):
        self._config_path = config_path
        self._file_routes = file_routes
        self._last_good = {}
        self._counts = {}
        self._lock = threading.Lock()

    def _config_routes(self):
        if not self._config_path:
            return {}
        try:
            with open(self._config_path, "r", encoding="utf-8") as stream:
                routes = json.load(stream).get("routes", {})
            self._last_good = routes
        except (OSError, ValueError):
            pass
        return self._last_good

    def lookup(self, path):
        """The route for `path` (or None) and how many requests it has had."""
        with self._lock:
            routes = dict(self._file_routes)
            routes.update(self._config_routes())
            route = routes.get(path)
            if route is None:
                return None, 0
            self._counts[path] = self._counts.get(path, 0) + 1
            return route, self._counts[path]


class RequestLog:
    def __init__(self, path):
        self._stream = open(path, "a", encoding="utf-8") if path else None
        self._lock = threading.Lock()

    def record(self, method, path, status):
        if self._stream is None:
            return
        with self._lock:
            self._stream.write(json.dumps({"method": method, "path": path, "status": status}) + "\n")
            self._stream.flush()


def padded_etag(value, field, line_length):
    """`value` padded with "x" so that "FIELD: VALUE\\r\\n" is line_length bytes."""
    missing = line_length - len((field + ": " + value + "\r\n").encode("latin-1"))
    if missing <= 0:
        return value
    if value.endswith('"') and len(value) >= 2:
        return value[:-1] + "x" * missing + '"'
    return value + "x" * missing


class Body:
    """A body streamed from `stream` (a file or bytes), `size` bytes long."""

    def __init__(self, stream, size):
        self.stream = stream
        self.size = size

    def close(self):
        self.stream.close()


class AgentRequestHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "AgentServer/1"

    def do_HEAD(self):
        self._answer(send_body=False)

    def do_GET(self):
        self._answer(send_body=True)

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        if self.server.verbose:
            super().log_message(format, *args)

    def _answer(self, send_body):
        path = self.path.split("?", 1)[0]
        route, count = self.server.behaviour.lookup(path)
        if route is None:
            self._send_text(404, "not found\n", send_body)
            return
        status = self._status(route, send_body)
        try:
            body = self._body(route, status)
        except OSError:
            self._send_text(404, "cannot read the served file\n", send_body)
            return
        self.server.request_log.record(self.command, path, status)
        delay = float(route.get("header_delay", 0))
        if delay:
            time.sleep(delay)
        if route.get("reset_headers"):
            body.close()
            self._reset_connection(b"HTTP/1.1 2")
            return
        self.send_response(status)
        if "location" in route:
            self.send_header("Location", route["location"])
        if "etag" in route:
            field = route.get("etag_field", "ETag")
            value = route["etag"].replace("{n}", str(count))
            if "etag_line_length" in route:
                value = padded_etag(value, field, int(route["etag_line_length"]))
            self.send_header(field, value)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(body.size))
        self.end_headers()
        if send_body:
            self._send_body(route, body)
        body.close()

    def _status(self, route, is_get):
        specific = route.get("get_status" if is_get else "head_status")
        if specific is not None:
            return int(specific)
        return int(route.get("status", 302 if "location" in route else 200))

    def _body(self, route, status):
        if "file" in route:
            return Body(open(route["file"], "rb"), os.path.getsize(route["file"]))
        if "body" in route:
            text = route["body"].encode("utf-8")
        elif status >= 400:
            text = ("error %d\n" % status).encode("ascii")
        else:
            text = b""
        return Body(io.BytesIO(text), len(text))

    def _send_body(self, route, body):
        remaining = body.size
        if route.get("truncate"):
            remaining = body.size // 2
            self.close_connection = True
        chunk_size = max(1, int(route.get("chunk_size", 65536)))
        delay = float(route.get("chunk_delay", 0))
        try:
            while remaining > 0:
                if delay:
                    time.sleep(delay)
                chunk = body.stream.read(min(chunk_size, remaining))
                if not chunk:
                    break
                self.wfile.write(chunk)
                remaining -= len(chunk)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def _reset_connection(self, partial):
        """Sends `partial`, then closes with a reset (RST) instead of a FIN."""
        self.close_connection = True
        try:
            self.wfile.write(partial)
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
        except OSError:
            pass

    def _send_text(self, status, text, send_body):
        self.server.request_log.record(self.command, self.path, status)
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)


class AgentServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, behaviour, request_log, tls_context, verbose):
        super().__init__(address, AgentRequestHandler)
        self.behaviour = behaviour
        self.request_log = request_log
        self.tls_context = tls_context
        self.verbose = verbose

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a client that
        # stalls in it cannot hold up the accept loop.
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def parse_arguments(argv):
    summary, _, details = __doc__.partition("\nUsage:")
    parser = argparse.ArgumentParser(
        description=summary.strip(),
        epilog=details.partition("\n\n")[2],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--config", help="JSON behaviour file, reread per request")
    parser.add_argument("--file", action="append", default=[], metavar="URLPATH=PATH",
                        help="serve the file PATH at URLPATH (repeatable)")
    parser.add_argument("--bind", default="127.0.0.1",
                        help="IPv4 loopback address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port (default: a free one)")
    parser.add_argument("--port-file", help="write the port here once listening")
    parser.add_argument("--log", help="append one JSON line per request to this file")
    parser.add_argument("--cert", help="PEM certificate chain: serve HTTPS")
    parser.add_argument("--key", help="PEM private key for --cert")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")
    arguments = parser.parse_args(argv)
    try:
        if not ipaddress.IPv4Address(arguments.bind).is_loopback:
            parser.error("--bind takes a loopback address only: " + arguments.bind)
    except ipaddress.AddressValueError:
        parser.error("--bind takes an IPv4 loopback address: " + arguments.bind)
    if bool(arguments.cert) != bool(arguments.key):
        parser.error("--cert and --key go together")
    for item in arguments.file:
        if "=" not in item or not item.startswith("/"):
            parser.error("--file wants URLPATH=PATH with URLPATH starting with /: " + item)
    return arguments


def tls_context(cert, key):
    if not cert:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


def write_port_file(path, port):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii") as stream:
        stream.write("%d\n" % port)
    os.replace(temporary, path)


def main(argv):
    arguments = parse_arguments(argv)
    file_routes = {}
    for item in arguments.file:
        url_path, file_path = item.split("=", 1)
        file_routes[url_path] = {"file": file_path}
    server = AgentServer(
        (arguments.bind, arguments.port),
        Behaviour(arguments.config, file_routes),
        RequestLog(arguments.log),
        tls_context(arguments.cert, arguments.key),
        arguments.verbose,
    )
    port = server.server_address[1]
    if arguments.port_file:
        write_port_file(arguments.port_file, port)
    print(port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
