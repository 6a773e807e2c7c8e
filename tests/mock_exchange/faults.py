"""Fault switches of the mock exchange.

The configuration's "faults" list holds rules. A rule applies to a request when
every selector it names matches: "api" ("fapi"/"dapi"/"okx"/"bybit"/
"hyperliquid"), "endpoint" (Binance: "exchangeInfo"/"fundingRate"; OKX:
"instruments"/"funding-rate-history"; Bybit: "instruments-info"/
"funding-history"; Hyperliquid: the request's type, "meta"/"fundingHistory"),
"category" (Bybit's "linear"/"inverse"), "symbol" (OKX: the instId;
Hyperliquid: the coin; Binance USD-M's page of every symbol: null), "page" (the n-th history request for that symbol, or
for Bybit's contract lists the n-th list request of that category, for
Hyperliquid's meta the n-th meta request, from 1) and "request" (the n-th
request the mock received, from 1). The first rule that applies decides the answer
through the function that FAULTS lists under the rule's "kind"; a rule's
"seconds" holds that answer back so many seconds, whatever its kind.

A fault function takes the rule and the request (a VenueRequest: see
binance.Request, bybit.Request, okx.Request, hyperliquid.Request) and
returns an Answer. To add a fault, write a function and list it in FAULTS.
"""

import copy
import json
import time

from contracts import recorded_bytes

SELECTORS = ("api", "endpoint", "category", "symbol", "page", "request")
TOO_MANY_REQUESTS = {
    "code": -1003,
    "msg": "Too many requests; current limit of IP(127.0.0.1) is 2400 requests per minute. "
           "Please use WebSocket Streams for live updates to avoid polling the API."}


class VenueRequest:
    """What every venue's request shows a fault function and the selectors:
    its number, its endpoint, and for a history request its contract and page.
    Each venue's Request adds its own query."""

    category = None  # Bybit's selector

    def __init__(self, number, endpoint):
        self.request = number
        self.endpoint = endpoint
        self.contract = None
        self.page = None

    @property
    def symbol(self):
        return self.contract.symbol if self.contract else None


class Answer:
    """What the mock sends: normally the whole body at once. `delay` holds the
    answer back that many seconds; `cut_after` sends only that many bytes of
    the body, the full length announced, and then hangs up; `hang_up` sends
    nothing at all and closes the connection; `stream` sends a body made as
    it goes, piece by piece."""

    def __init__(self, status, body, content_type="application/json", headers=None):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = headers or {}
        self.delay = 0
        self.cut_after = None
        self.hang_up = False
        self.pieces = None
        self.length = None

    @staticmethod
    def json(value, status=200):
        # Non-ASCII text as UTF-8, as the exchange sends it.
        return Answer(status, json.dumps(value, separators=(",", ":"), ensure_ascii=False))

    def stream(self, pieces, length=None):
        """Sends the bytes `pieces` yields in place of the body, each as soon
        as it comes (a generator may sleep between them): `length` announced,
        or chunked without one, so an endless body needs no memory."""
        self.pieces = pieces
        self.length = length

    def framing(self):
        """The headers that say where the body ends."""
        if self.pieces is None:
            return {"Content-Length": str(len(self.body))}
        if self.length is None:
            return {"Transfer-Encoding": "chunked"}
        return {"Content-Length": str(self.length)}

    def send_pieces(self, out):
        for piece in self.pieces:
            if self.length is None:
                out.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                out.write(piece)
            out.flush()
        if self.length is None:
            out.write(b"0\r\n\r\n")
            out.flush()


def applies(rule, request):
    return all(getattr(request, key) == rule[key] for key in SELECTORS if key in rule)


def empty_body(rule, request):
    return Answer(rule.get("status", 200), b"")


def not_json(rule, request):
    return Answer(rule.get("status", 200), rule.get("body", "Service busy"), "text/plain")


def html_error(rule, request):
    body = rule.get("body", "<html><head><title>502 Bad Gateway</title></head>"
                            "<body>502 Bad Gateway</body></html>")
    return Answer(rule.get("status", 502), body, "text/html")


def no_symbols(rule, request):
    """Exchange information as an object without "symbols"."""
    return Answer.json(rule.get("value", {"timezone": "UTC", "rateLimits": []}))


def recorded_answer(rule, request):
    """A recorded answer ("file", in recorded/) byte for byte, with the HTTP
    status it came with ("status", default 200): a venue's error answer where
    the mock would not give it by itself."""
    return Answer(rule.get("status", 200), recorded_bytes(rule["file"]))


def not_array(rule, request):
    """A funding page that is a JSON object, as an error answer would be."""
    return Answer.json(rule.get("value", {"code": -1000, "msg": "An unknown error occurred "
                                                                "while processing the request."}),
                       rule.get("status", 200))


def spoil(rule, elements):
    """One of `elements` spoilt: "replace" swaps the whole element, "remove"
    drops "member", otherwise "member" gets "value". "index" picks the
    element; the default is the middle one."""
    index = rule.get("index", len(elements) // 2)
    if "replace" in rule:
        elements[index] = copy.deepcopy(rule["replace"])
    elif rule.get("remove"):
        del elements[index][rule["member"]]
    else:
        elements[index][rule["member"]] = copy.deepcopy(rule["value"])


def bad_element(rule, request):
    """The normal answer with one element (a funding row, or an entry of a
    contract list) spoilt as `spoil` does."""
    answer = request.normal_value()
    spoil(rule, request.elements(answer))
    return Answer.json(answer)


def ignores_end_time(rule, request):
    """The oldest rows of the history whatever the time bounds, as Binance
    answers a start time; with the keys of `spoil`, one of them spoilt."""
    rows = copy.deepcopy(request.oldest_rows())
    if "member" in rule or "replace" in rule:
        spoil(rule, rows)
    return Answer.json(request.rows_value(rows))


def left_out(rule, request):
    """Binance's normal page of every symbol without the rows of "symbols"."""
    return Answer.json(request.without_symbols(rule["symbols"]))


def stuck(rule, request):
    """The same rows whatever the time bounds: the latest of the history."""
    return Answer.json(request.rows_value(request.latest_rows()))


def cut_body(rule, request):
    """The normal answer, the connection closed with the last "remaining"
    bytes of the body unsent (default: half of it)."""
    answer = Answer.json(request.normal_value())
    answer.cut_after = len(answer.body) - rule.get("remaining", len(answer.body) // 2)
    return answer


def truncated(rule, request):
    """The first "bytes" bytes of the normal answer (default: half), sent
    whole as a complete, shorter body."""
    answer = Answer.json(request.normal_value())
    answer.body = answer.body[:rule.get("bytes", len(answer.body) // 2)]
    return answer


def closed_before_answer(rule, request):
    """No answer: the connection closed as the request came in, as a server
    closes a kept-alive connection it deems idle while the client's next
    request is already on its way."""
    answer = Answer(200, b"")
    answer.hang_up = True
    return answer


def trickle(rule, request):
    """The normal answer, its length announced, "bytesPerSecond" bytes of it
    each second (default 2): faster than any stall rule, yet a page takes
    hours."""
    body = Answer.json(request.normal_value()).body
    rate = rule.get("bytesPerSecond", 2)

    def pieces():
        for start in range(0, len(body), rate):
            if start:
                time.sleep(1)
            yield body[start:start + rate]

    answer = Answer(200, b"")
    answer.stream(pieces(), len(body))
    return answer


SPACES = b" " * (1 << 20)


def padded(body, length=None):
    """`body`, then spaces up to `length` bytes in all, or for ever: JSON
    still, so only a size limit stops a reader."""
    yield body
    if length is None:
        while True:
            yield SPACES
    remaining = length - len(body)
    while remaining > 0:
        piece = SPACES[:remaining]
        remaining -= len(piece)
        yield piece


def large_body(rule, request):
    """The normal answer padded with spaces to "bytes" bytes (default 65 MiB),
    its length announced, or chunked when "chunked" is true; made as it is
    sent, never held."""
    length = rule.get("bytes", 65 << 20)
    answer = Answer(200, b"")
    answer.stream(padded(Answer.json(request.normal_value()).body, length),
                  None if rule.get("chunked") else length)
    return answer


def endless_body(rule, request):
    """The normal answer and then spaces without end, chunked, as fast as the
    client reads them."""
    answer = Answer(200, b"")
    answer.stream(padded(Answer.json(request.normal_value()).body))
    return answer


def too_many_requests(rule, request):
    """The venue's rate-limit answer; Binance's when the request is not read
    (the request budget)."""
    if request is not None:
        return request.limit_answer()
    return binance_limit_answer()


def binance_limit_answer():
    return Answer(429, json.dumps(TOO_MANY_REQUESTS, separators=(",", ":")),
                  headers={"Retry-After": "60"})


def slow(rule, request):
    """The normal answer after "seconds" seconds (default 2)."""
    answer = Answer.json(request.normal_value())
    answer.delay = rule.get("seconds", 2)
    return answer


FAULTS = {
    "empty_body": empty_body,
    "not_json": not_json,
    "html_error": html_error,
    "no_symbols": no_symbols,
    "recorded": recorded_answer,
    "not_array": not_array,
    "bad_element": bad_element,
    "ignores_end_time": ignores_end_time,
    "left_out": left_out,
    "stuck": stuck,
    "cut_body": cut_body,
    "truncated": truncated,
    "closed_before_answer": closed_before_answer,
    "slow": slow,
    "trickle": trickle,
    "large_body": large_body,
    "endless_body": endless_body,
    "too_many_requests": too_many_requests,
}


def decide(rules, request):
    """The answer of the first rule that applies, else the normal one."""
    for rule in rules:
        if applies(rule, request):
            answer = FAULTS[rule["kind"]](rule, request)
            answer.delay = rule.get("seconds", answer.delay)
            return answer
    return request.normal_answer()


def check(rules):
    """Fails at start-up on a fault the mock does not know, not mid-test."""
    for rule in rules:
        if rule.get("kind") not in FAULTS:
            raise ValueError("unknown fault kind: %r" % rule.get("kind"))
