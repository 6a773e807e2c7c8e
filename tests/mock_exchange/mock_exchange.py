#!/usr/bin/env python3
"""A local stand-in for the venues' futures APIs, served over HTTPS on
127.0.0.1 for the tests and the benchmark. The server names no venue: each
personality module of this folder (binance.py, okx.py, ...) registers itself
in personalities.py, and every request goes to the personality that claims
its method and path.

Usage: mock_exchange.py --config FILE --cert PEM --key PEM --port-file FILE
                        --log FILE [--post-log FILE] [--history FILE]
                        [--apis FILE]

The port, chosen by the system, is written to --port-file once the mock
listens. Every request is logged as one line
"SECONDS.MILLIS CONNECTION METHOD TARGET", CONNECTION numbering the client's
connections from 1 in the order they were accepted, the target exactly as
received. --post-log receives the body of every POST as a line
"REQUEST LENGTH", REQUEST its line number in the request log (from 1), then
the body's LENGTH bytes exactly as received and a newline; a POST without a
Content-Length (a chunked body) is refused with HTTP 411 and logged without a
body. Connections are kept open between requests (HTTP/1.1, a Content-Length
on every answer but the chunked ones of faults.py) until the client closes
them. --history receives every contract's funding rows by API, as {API:
{SYMBOL: [[fundingTime, fundingRate], ...]}, ...}, each rate the one paid;
--apis the venue of each API, as {API: VENUE}, VENUE the tool's name of it.

Configuration (JSON):
  {VENUE'S MEMBER: {...},  optional: see each personality module
   "nowMs": MS,            optional: the mock's present, fixed (default: the
                           real time); histories without a count end there
   "requestBudget": N,     optional: every request after the N-th gets the
                           limit answer of the personality that claims the
                           root of the host for its method, HTTP 429
   "faults": [RULE, ...]}  optional: see faults.py
A GET of /mock/headers answers the request's headers as [[NAME, VALUE], ...].
"""


import argparse
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import personalities
from contracts import now_ms
from faults import Answer, check, decide


class MockExchange(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, config, tls, log, post_log, venue_log):
        super().__init__(("127.0.0.1", 0), Handler)
        fixed_now = config.get("nowMs")
        clock = now_ms if fixed_now is None else lambda: fixed_now
        self.personalities = personalities.load()
        for personality in self.personalities:
            personality.start(config, clock)
        self.routes = personalities.Routes(self.personalities)
        self.budget = config.get("requestBudget")
        self.faults = config.get("faults", [])
        check(self.faults)
        self.tls = tls
        self.log = log
        self.post_log = post_log
        self.venue_log = venue_log
        self.lock = threading.Lock()
        self.requests = 0
        self.connections = 0
        self.pages = {}

    def finish_request(self, request, client_address):
        # The handshake runs here, in the request's own thread, so one stalled
        # client cannot hold up the others.
        with self.tls.wrap_socket(request, server_side=True) as connection:
            super().finish_request(connection, client_address)

    def handle_error(self, request, client_address):
        # Clients that hang up or refuse the certificate are the client's business.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)

    def count_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def record(self, connection, method, target, body=None):
        with self.lock:
            self.requests += 1
            now = time.time()
            self.log.write("%d.%03d %d %s %s\n" % (int(now), int(now * 1000) % 1000, connection,
                                                   method, target))
            self.log.flush()
            # Line for line beside the log: whose request it is, so that the
            # venues fetched side by side can be told apart.
            claimant = self.routes.claimant(method, urllib.parse.urlsplit(target).path)
            self.venue_log.write("%s\n" % (claimant.venue if claimant else "-"))
            self.venue_log.flush()
            if body is not None:
                self.post_log.write(b"%d %d\n%s\n" % (self.requests, len(body), body))
                self.post_log.flush()
            return self.requests

    def decide(self, request):
        """The answer to a request read whole: a fault's, or the normal one."""
        return decide(self.faults, request)

    def next_page(self, *key):
        """How many requests came for `key` (a venue and what it pages over),
        this one included."""
        with self.lock:
            self.pages[key] = self.pages.get(key, 0) + 1
            return self.pages[key]

    def over_budget(self, number, method):
        """The answer past the request budget; None within it."""
        if self.budget is None or number <= self.budget:
            return None
        return self.routes.host(method).limit_answer()

    def history(self):
        return {api: rows for personality in self.personalities
                for api, rows in personality.history().items()}

    def apis(self):
        return {api: personality.venue for personality in self.personalities
                for api in personality.apis}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # As web servers do on kept connections: with Nagle's algorithm the last
    # short segment of an answer waits for the client's delayed ACK, some
    # 40 ms a request once a connection is no longer new.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass  # the server keeps its own request log

    def setup(self):
        # One handler serves one connection, all its requests.
        super().setup()
        self.connection_number = self.server.count_connection()

    def do_GET(self):
        number = self.server.record(self.connection_number, self.command, self.path)
        target = urllib.parse.urlsplit(self.path)
        over = self.server.over_budget(number, self.command)
        if over is not None:
            self.send(over)
        elif target.path == "/mock/headers":
            self.send(Answer.json([[name, value] for name, value in self.headers.items()]))
        else:
            self.send(self.answer(number, target.path, target.query, None))

    def do_POST(self):
        length = self.headers.get("Content-Length", "")
        body = self.rfile.read(int(length)) if length.isdigit() else None
        number = self.server.record(self.connection_number, self.command, self.path, body)
        if body is None:
            # The rest of the connection cannot be read apart from the body.
            self.close_connection = True
            self.send(Answer(411, "Length Required", "text/plain"))
            return
        over = self.server.over_budget(number, self.command)
        self.send(over if over is not None else self.answer(number, self.path, "", body))

    def answer(self, number, path, query, body):
        """The answer of the personality that claims the request."""
        personality = self.server.routes.claimant(self.command, path)
        if personality is None:
            return Answer(404, "Not Found", "text/plain")
        return personality.answer(self.server, personalities.Call(
            number, self.command, path, query, body, self.headers.get_content_type(),
            self.client_address[0]))

    def send(self, answer, headers=None):
        time.sleep(answer.delay)
        if answer.hang_up:
            self.close_connection = True
            return
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        for name, value in {**answer.framing(), **answer.headers, **(headers or {})}.items():
            self.send_header(name, value)
        # Head and body in one write: one TLS record run, no wait between them.
        self._headers_buffer.append(b"\r\n")
        if answer.pieces is not None:
            self.flush_headers()
            answer.send_pieces(self.wfile)
        elif answer.cut_after is None:
            self._headers_buffer.append(answer.body)
        else:
            self._headers_buffer.append(answer.body[:answer.cut_after])
            self.close_connection = True
        self.flush_headers()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--post-log")
    parser.add_argument("--venue-log")
    parser.add_argument("--history")
    parser.add_argument("--apis")
    arguments = parser.parse_args()

    with open(arguments.config) as config_file:
        config = json.load(config_file)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(arguments.cert, arguments.key)

    # http.server decodes the request line as Latin-1: writing it back the
    # same way logs the bytes exactly as they came.
    with open(arguments.log, "a", encoding="latin-1") as log, \
            open(arguments.post_log or os.devnull, "ab") as post_log, \
            open(arguments.venue_log or os.devnull, "a") as venue_log, \
            MockExchange(config, tls, log, post_log, venue_log) as server:
        for name, value in ((arguments.history, server.history),
                            (arguments.apis, server.apis)):
            if name:
                with open(name, "w") as dump:
                    json.dump(value(), dump)
        # Written whole under a temporary name: a reader never sees half a port.
        with open(arguments.port_file + ".tmp", "w") as port_file:
            port_file.write(str(server.server_address[1]))
        os.replace(arguments.port_file + ".tmp", arguments.port_file)
        server.serve_forever()


if __name__ == "__main__":
    main()
