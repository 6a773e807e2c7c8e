"""Hyperliquid's info API as the mock serves it: every request a POST to
/info with a JSON body naming its "type", of which the mock knows two:

  {"type": "meta"}      the perpetuals, in asset-id order (any other member,
                        "dex" or a coin, is ignored, as the venue ignores it)
  {"type": "fundingHistory", "coin": "BTC", "startTime": MS, "endTime": MS}
                        the coin's rows oldest first, from the first at or
                        after startTime to endTime (both inclusive; without
                        endTime, or with null, up to the mock's present), at
                        most "pageSize" of them

Configuration, the member "hyperliquid" beside Binance's (see mock_exchange.py):
  {"recorded": FILE,          optional: a meta answer of recorded/, its coins
                              listed first and the answer served as recorded
                              (a recorded coin has no rows unless an entry of
                              "coins" names it, whose other keys give them)
   "coins": [COIN, ...],      listed after them, in this order
   "pageSize": 500,           most rows an answer holds; null: no cap, as in
                              2023, when one answer held about 1000 rows
   "rateLimit": {"weight": 1200, "seconds": 60}}
                              the weight one address may spend in so many
                              seconds; a request past it gets HTTP 429
  COIN: {"name": "BTC",
         "szDecimals": 2, "maxLeverage": 50 (the defaults),
         "isDelisted": true (optional: still listed, with its history, which
                       stops where "count" says; a count is then required),
         "firstFundingTime", "count", "intervalChanges", "jitterMs", "rows":
                       as for Binance's contracts ("rows" naming recorded
                       fundingHistory answers),
         "intervalHours": 1 by default (8 for the venue's first weeks: the
                       change to hourly came at 2023-06-08 00:00 UTC, so
                       "intervalChanges": [[1686182400000, 1]]),
         "late": [[SETTLEMENT_MS, DELAY_MS], ...] (that settlement's row
                       comes DELAY_MS late, in place of its jitter, as the
                       row of 2023-05-23 08:00 came at 08:23:53.040),
         "missing": [SETTLEMENT_MS, ...] (settlements after the first that
                       have no row, as 2023-07-02 20:00; "count" counts rows),
         "nanPremium": [SETTLEMENT_MS, ...] (rows whose "premium" is "NaN")}

A generated row is {"coin", "fundingRate", "premium", "time"} in that
(alphabetical) order, as recorded: the rates strings, "time" a number; the
premium always differs from the rate. --history holds [time, fundingRate].

Answers besides the normal ones, checked in this order: a path other than
/info, HTTP 404; past the address's weight, HTTP 429 with an empty body (no
answer of the venue past its limit was recorded; a report of one shows none);
a Content-Type other than application/json, HTTP 415 with a line of text (not
recorded either: the venue is documented to take JSON only); a body that is
not JSON, not an object, of another type, or without a coin or a startTime
(or with either of the wrong JSON type), HTTP 422 with the recorded text; a
coin the universe does not list (a spot pair such as PURR/USDC, which has no
funding, or an unknown name), HTTP 500 with the body null.

Weight: every request to /info that passes the path check weighs 20 when it
comes; a fundingHistory answer adds 1 per 20 rows (rounded up) of the answer
the venue would give, whatever a fault sends in its place.
"""

import json
import sys
import zlib

import personalities
from contracts import Contract, recorded, recorded_bytes
from faults import Answer, VenueRequest
from query import decimal_text
from rate_limits import SlidingWindow

PATH = "/info"
MAX_ROWS = 500
REQUEST_WEIGHT = 20
ROWS_PER_WEIGHT = 20
UNPROCESSABLE = "hyperliquid_error_422_unknown_type.txt"
LARGEST_TIME = 2 ** 64  # times are read as unsigned 64-bit numbers
# The table every generated coin names, as the venue lists one per leverage.
MARGIN_TABLES = [[50, {"description": "", "marginTiers": [{"lowerBound": "0.0",
                                                           "maxLeverage": 50}]}]]


class Coin(Contract):
    def __init__(self, entry, clock, listed=None):
        self.late = {int(settlement): int(delay) for settlement, delay in entry.get("late", [])}
        self.missing = {int(settlement) for settlement in entry.get("missing", [])}
        self.nan_premium = {int(settlement) for settlement in entry.get("nanPremium", [])}
        super().__init__("hyperliquid", {"intervalHours": 1, **entry, "symbol": entry["name"]},
                         clock, listed)
        self.sz_decimals = entry.get("szDecimals", 2)
        self.max_leverage = entry.get("maxLeverage", 50)
        self.delisted = entry.get("isDelisted", False)
        if self.delisted and self.count is None:
            raise ValueError("a delisted coin needs a count: %s" % self.symbol)

    def funding_time(self, row):
        return row["time"]

    def _interval_after(self, funding_ms):
        # A settlement without a row: the next row comes an interval later.
        following = funding_ms + super()._interval_after(funding_ms)
        while following in self.missing:
            following += super()._interval_after(following)
        return following - funding_ms

    def _row(self, index):
        settlement = self._scheduled_time(index)
        delay = self.late.get(settlement, self.jitter_ms[index % len(self.jitter_ms)])
        seed = zlib.crc32(self.symbol.encode()) + index * 7919
        rate = seed % 200001 - 100000  # in units of 1e-8
        premium = "NaN" if settlement in self.nan_premium else decimal_text(rate - 30000, 8)
        return {"coin": self.symbol, "fundingRate": decimal_text(rate, 8), "premium": premium,
                "time": settlement + delay}

    def element(self):
        """The universe's element: the recorded one, or one shaped as the
        venue's of 2026."""
        if self.listed is not None:
            return self.listed
        element = {"szDecimals": self.sz_decimals, "name": self.symbol,
                   "maxLeverage": self.max_leverage, "marginTableId": self.max_leverage}
        if self.delisted:
            element["isDelisted"] = True
        return element


class Hyperliquid:
    def __init__(self, config, clock):
        self.clock = clock
        entries = {entry["name"]: entry for entry in config.get("coins", [])}
        self.recorded_meta = recorded(config["recorded"]) if "recorded" in config else None
        listed = self.recorded_meta["universe"] if self.recorded_meta else []
        self.coins = [Coin({"count": 0, **entries.get(element["name"], {"name": element["name"]})},
                           clock, element)
                      for element in listed]
        recorded_names = {element["name"] for element in listed}
        self.coins += [Coin(entry, clock) for entry in config.get("coins", [])
                       if entry["name"] not in recorded_names]
        self.by_name = {coin.symbol: coin for coin in self.coins}
        page_size = config.get("pageSize", MAX_ROWS)
        self.page_size = sys.maxsize if page_size is None else page_size
        limit = config.get("rateLimit", {})
        self.limit = SlidingWindow(limit.get("weight", 1200), limit.get("seconds", 60))
        self.unprocessable = recorded_bytes(UNPROCESSABLE)

    def meta(self):
        universe = [coin.element() for coin in self.coins]
        if self.recorded_meta is not None:
            return {**self.recorded_meta, "universe": universe}
        return {"universe": universe, "marginTables": MARGIN_TABLES, "collateralToken": 0}

    def history(self):
        return {coin.symbol: coin.history() for coin in self.coins}


def limit_answer():
    return Answer(429, b"", "text/plain")


class Request(VenueRequest):
    """What a fault function sees of one Hyperliquid request (see faults.py)."""

    api = "hyperliquid"

    def __init__(self, number, venue, endpoint):
        super().__init__(number, endpoint)
        self.venue = venue
        self.start_time = None
        self.end_time = None

    def _end_time(self):
        return self.venue.clock() if self.end_time is None else self.end_time

    def rows(self):
        return self.contract.select(self.start_time, self._end_time(), self.venue.page_size)

    def normal_value(self):
        return self.venue.meta() if self.endpoint == "meta" else self.rows()

    def normal_answer(self):
        if self.endpoint == "meta":
            return Answer.json(self.normal_value())
        # Joined from rows encoded once.
        return Answer(200, self.contract.select_encoded(self.start_time, self._end_time(),
                                                        self.venue.page_size))

    def elements(self, value):
        return value["universe"] if self.endpoint == "meta" else value

    def rows_value(self, rows):
        return rows

    def oldest_rows(self):
        return self.contract.select(0, None, self.venue.page_size)

    def latest_rows(self):
        return self.contract.select(None, None, self.venue.page_size)

    def limit_answer(self):
        return limit_answer()


def is_time(value):
    return type(value) is int and 0 <= value < LARGEST_TIME


def read(body):
    """The request a body makes, as a dict; None if the venue refuses it."""
    try:
        value = json.loads(body)
    except ValueError:  # not UTF-8 either
        return None
    if not isinstance(value, dict):
        return None
    if value.get("type") == "meta":
        return value
    if value.get("type") != "fundingHistory" or not isinstance(value.get("coin"), str):
        return None
    if not is_time(value.get("startTime")):
        return None
    if value.get("endTime") is not None and not is_time(value["endTime"]):
        return None
    return value


def answer(server, venue, call):
    """The answer to a POST of any path no other personality claims, faults
    applied."""
    if call.path != PATH:
        return Answer(404, "Not Found", "text/plain")
    if not venue.limit.admit(call.address, REQUEST_WEIGHT):
        return limit_answer()
    if call.content_type != "application/json":
        return Answer(415, "Expected request with `Content-Type: application/json`",
                      "text/plain")
    asked = read(call.body)
    if asked is None:
        return Answer(422, venue.unprocessable, "text/plain")
    request = Request(call.number, venue, asked["type"])
    if request.endpoint == "meta":
        request.page = server.next_page("hyperliquid", "meta")
        return server.decide(request)
    request.contract = venue.by_name.get(asked["coin"])
    if request.contract is None:
        return Answer(500, "null")
    request.start_time = asked["startTime"]
    request.end_time = asked.get("endTime")
    request.page = server.next_page("hyperliquid", "fundingHistory", request.symbol)
    decided = server.decide(request)
    venue.limit.charge(call.address, -(-len(request.rows()) // ROWS_PER_WEIGHT))
    return decided


personalities.register(
    venue="hyperliquid", apis=("hyperliquid",), config_keys=("hyperliquid",),
    claims=(("POST", ""),), start=Hyperliquid, answer=answer,
    history=lambda venue: {"hyperliquid": venue.history()}, limit_answer=limit_answer)
