#!/usr/bin/env python3
"""A local stand-in for Binance's USD-M (/fapi/) and COIN-M (/dapi/) futures
REST APIs, OKX's (/api/v5/, see okx.py), Bybit's (/v5/, see bybit.py) and
Hyperliquid's info API (POST /info, see hyperliquid.py), served over HTTPS on
127.0.0.1 for the tests and the benchmark.

Usage: mock_exchange.py --config FILE --cert PEM --key PEM --port-file FILE
                        --log FILE [--post-log FILE] [--history FILE]

The port, chosen by the system, is written to --port-file once the mock
listens. Every request is logged as one line
"SECONDS.MILLIS CONNECTION METHOD TARGET", CONNECTION numbering the client's
connections from 1 in the order they were accepted, the target exactly as
received. --post-log receives the body of every POST as a line
"REQUEST LENGTH", REQUEST its line number in the request log (from 1), then
the body's LENGTH bytes exactly as received and a newline; a POST without a
Content-Length (a chunked body) is refused with HTTP 411 and logged without a
body. Connections are kept open between requests (HTTP/1.1, a Content-Length
on every answer) until the client closes them. --history receives every
contract's funding rows as {"fapi": {SYMBOL: [[fundingTime, fundingRate],
...]}, "dapi": ..., "okx": ..., "bybit": ..., "hyperliquid": {COIN: [[time,
fundingRate], ...]}}, each rate the one paid (OKX: the realizedRate).

Configuration (JSON):
  {"fapi": {"recorded": FILE (optional: a contract list of recorded/, listed
                        first and served as recorded; its contracts have
                        no funding rows unless an entry of "symbols" names
                        them, whose other keys then give their history),
            "symbols": [CONTRACT, ...]},
   "dapi": {the same},
   "okx": {...}, "bybit": {...}, "hyperliquid": {...}
                           optional: see okx.py, bybit.py and hyperliquid.py
   "nowMs": MS,            optional: the mock's present, fixed (default: the
                           real time); histories without a count end there
   "requestBudget": N,     optional: every request after the N-th gets HTTP 429
   "faults": [RULE, ...]}  optional: see faults.py
  CONTRACT: {"symbol": "BTCUSDT",
             "firstFundingTime": MS, "intervalHours": 8 (4 for TRADIFI_PERPETUAL),
             "count": ROWS (absent: rows up to the present),
             "intervalChanges": [[FROM_MS, HOURS], ...] (a funding at or after
                             FROM_MS is followed by the next HOURS later),
             "jitterMs": [MS, ...] (added to the funding times, cycled),
             "rows": [FILE, ...] (the history: the rows of recorded/ pages),
             "contractType": "PERPETUAL" by default, "CURRENT_QUARTER" for
                             names ending in _YYMMDD (no funding rows);
                             also "TRADIFI_PERPETUAL" or "" (funded),
             "status": "TRADING" by default; "SETTLING" for a delisted
                       perpetual, still listed, its history stopping at
                       its delivery date (count required),
             "underlyingType": "COIN" ("COMMODITY" for TRADIFI_PERPETUAL)}

Query values are percent-decoded as UTF-8. As Binance does, raw
bytes outside ASCII in a query are refused (HTTP 400, code -1100), and so is a
limit above 1000 (HTTP 400, with the odd body the exchange sends for it).
"""

import argparse
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import bybit
import hyperliquid
import okx
from contracts import Api, now_ms, recorded
from faults import Answer, VenueRequest, binance_limit_answer, check, decide

ENDPOINT = re.compile(r"^/(fapi|dapi)/v1/(exchangeInfo|fundingRate)$")
MILLISECONDS = re.compile(r"^[0-9]{1,20}$")
LEGAL_RANGES = {"symbol": "^[A-Z0-9-_.]{1,20}$"}  # numbers otherwise
NOT_ASCII = re.compile(r"[^\x00-\x7f]")
DEFAULT_LIMIT = 100
MAX_LIMIT = 1000


class Request(VenueRequest):
    """What a fault function sees of one Binance API request; the attributes
    api, endpoint, symbol, page and request are what rule selectors compare."""

    def __init__(self, number, api, endpoint):
        super().__init__(number, endpoint)
        self.api = api.name
        self.listing = api
        self.start_time = None
        self.end_time = None
        self.limit = DEFAULT_LIMIT

    def normal_value(self):
        """The answer the real API would give, as a JSON value."""
        if self.endpoint == "exchangeInfo":
            return self.listing.exchange_info()
        return self.contract.select(self.start_time, self.end_time, self.limit)

    def normal_answer(self):
        if self.endpoint == "exchangeInfo":
            return Answer.json(self.normal_value())
        return Answer(200, self.contract.select_encoded(self.start_time, self.end_time, self.limit))

    # What faults.py asks of every venue's request.
    def elements(self, value):
        """The list of a normal answer's value that holds its elements."""
        return value["symbols"] if self.endpoint == "exchangeInfo" else value

    def rows_value(self, rows):
        return rows

    def oldest_rows(self):
        return self.contract.select(0, None, self.limit)

    def latest_rows(self):
        return self.contract.select(None, None, self.limit)

    def limit_answer(self):
        return binance_limit_answer()


class MockExchange(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, config, tls, log, post_log):
        super().__init__(("127.0.0.1", 0), Handler)
        # Not the {"code", "msg"} of every other error.
        self.limit_over_maximum = Answer.json(recorded("error_limit_over_1000.json"), 400)
        fixed_now = config.get("nowMs")
        clock = now_ms if fixed_now is None else lambda: fixed_now
        self.apis = {name: Api(name, config.get(name, {}), clock) for name in ("fapi", "dapi")}
        self.okx = okx.Okx(config.get("okx", {}), clock)
        self.bybit = bybit.Bybit(config.get("bybit", {}), clock)
        self.hyperliquid = hyperliquid.Hyperliquid(config.get("hyperliquid", {}), clock)
        self.budget = config.get("requestBudget")
        self.faults = config.get("faults", [])
        check(self.faults)
        self.tls = tls
        self.log = log
        self.post_log = post_log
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


def error(status, code, message):
    return Answer.json({"code": code, "msg": message}, status)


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
        if self.server.budget is not None and number > self.server.budget:
            self.send(binance_limit_answer())
            return
        self.send(self.answer(number))

    def do_POST(self):
        length = self.headers.get("Content-Length", "")
        body = self.rfile.read(int(length)) if length.isdigit() else None
        number = self.server.record(self.connection_number, self.command, self.path, body)
        if body is None:
            # The rest of the connection cannot be read apart from the body.
            self.close_connection = True
            self.send(Answer(411, "Length Required", "text/plain"))
        elif self.server.budget is not None and number > self.server.budget:
            self.send(hyperliquid.limit_answer())
        else:
            self.send(hyperliquid.answer(self.server, number, self.path, body,
                                         self.headers.get_content_type(), self.client_address[0]))

    def answer(self, number):
        target = urllib.parse.urlsplit(self.path)
        if target.path == "/mock/headers":
            return Answer.json([[name, value] for name, value in self.headers.items()])
        address = self.client_address[0]
        if target.path.startswith("/api/v5/"):
            return okx.answer(self.server, number, target.path, target.query, address)
        if target.path.startswith("/v5/"):
            return bybit.answer(self.server, number, target.path, target.query, address)
        endpoint = ENDPOINT.match(target.path)
        if not endpoint:
            return error(404, -5000, "Path %s, Method GET is invalid" % target.path)
        request = Request(number, self.server.apis[endpoint[1]], endpoint[2])
        if request.endpoint == "fundingRate":
            invalid = self.read_funding_query(request, target.query)
            if invalid:
                return invalid
        return self.server.decide(request)

    def read_funding_query(self, request, query):
        """Fills the request from the query; an error answer if it is invalid."""
        # The request line came in as Latin-1: a raw byte past ASCII is a
        # character past ASCII here.
        for pair in query.split("&"):
            name, _, value = pair.partition("=")
            if NOT_ASCII.search(value):
                return error(400, -1100, "Illegal characters found in parameter '%s'; legal "
                                         "range is '%s'." % (name, LEGAL_RANGES.get(
                                             name, "^[0-9]{1,20}$")))
        parameters = {key: values[-1] for key, values in
                      urllib.parse.parse_qs(query, keep_blank_values=True).items()}
        for name in ("startTime", "endTime"):
            if name in parameters and not MILLISECONDS.match(parameters[name]):
                return error(400, -1100, "Illegal characters found in parameter '%s'; legal "
                                         "range is '^[0-9]{1,20}$'." % name)
        if "limit" in parameters:
            if not MILLISECONDS.match(parameters["limit"]) or int(parameters["limit"]) == 0:
                return error(400, -1130, "Data sent for parameter 'limit' is not valid.")
            if int(parameters["limit"]) > MAX_LIMIT:
                return self.server.limit_over_maximum
            request.limit = int(parameters["limit"])
        symbol = parameters.get("symbol", "")
        if not symbol:
            return error(400, -1102, "Mandatory parameter 'symbol' was not sent, was empty/null, "
                                     "or malformed.")
        request.contract = request.listing.by_symbol.get(symbol)
        if request.contract is None:
            return error(400, -1121, "Invalid symbol.")
        request.start_time = int(parameters["startTime"]) if "startTime" in parameters else None
        request.end_time = int(parameters["endTime"]) if "endTime" in parameters else None
        request.page = self.server.next_page(request.api, symbol)
        return None

    def send(self, answer, headers=None):
        time.sleep(answer.delay)
        if answer.hang_up:
            self.close_connection = True
            return
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        self.send_header("Content-Length", str(len(answer.body)))
        for name, value in {**answer.headers, **(headers or {})}.items():
            self.send_header(name, value)
        # Head and body in one write: one TLS record run, no wait between them.
        self._headers_buffer.append(b"\r\n")
        if answer.cut_after is None:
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
    parser.add_argument("--history")
    arguments = parser.parse_args()

    with open(arguments.config) as config_file:
        config = json.load(config_file)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(arguments.cert, arguments.key)

    # http.server decodes the request line as Latin-1: writing it back the
    # same way logs the bytes exactly as they came.
    with open(arguments.log, "a", encoding="latin-1") as log, \
            open(arguments.post_log or os.devnull, "ab") as post_log, \
            MockExchange(config, tls, log, post_log) as server:
        if arguments.history:
            with open(arguments.history, "w") as history:
                json.dump({**{name: api.history() for name, api in server.apis.items()},
                           "okx": server.okx.history(), "bybit": server.bybit.history(),
                           "hyperliquid": server.hyperliquid.history()},
                          history)
        # Written whole under a temporary name: a reader never sees half a port.
        with open(arguments.port_file + ".tmp", "w") as port_file:
            port_file.write(str(server.server_address[1]))
        os.replace(arguments.port_file + ".tmp", arguments.port_file)
        server.serve_forever()


if __name__ == "__main__":
    main()
