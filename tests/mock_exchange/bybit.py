"""Bybit's v5 market API as the mock serves it: the contract lists of the
"linear" and "inverse" categories, paged by cursor, and their funding
histories, newest first.

Configuration, the member "bybit" beside Binance's (see mock_exchange.py):
  {"linear": {"recorded": FILE (optional: an instruments-info answer of
                          recorded/, its contracts listed first, as the
                          Binance lists' "recorded"),
              "symbols": [CONTRACT, ...]},
   "inverse": {the same},
   "pageSize": N,              most contracts a list page holds (default 1000)
   "cursorOnLastPage": true,   the last page carries a cursor too, as Bybit's
                               may; an empty page with an empty cursor follows
   "rateLimit": {"requests": 600, "seconds": 5, "banSeconds": null}}
                               more requests than that from one address in so
                               many seconds: HTTP 403, not JSON, and the address
                               banned that long (null: for good)
  CONTRACT: {"symbol": "BTCUSDT",
             "contractType": "LinearPerpetual" or "InversePerpetual" (by
                             category), "LinearFutures" or "InverseFutures"
                             for a contract with a delivery date (no fundings),
             "status": "Trading" by default ("PreLaunch", "Delivering", ...),
             "deliveryTime": MS (futures only),
             "firstFundingTime", "intervalHours", "count", "intervalChanges",
             "jitterMs": as for Binance's contracts,
             "rows": [FILE, ...] (the history: result.list of recorded pages)}

The list's "nextPageCursor" is percent-encoded as Bybit sends it; the cursor
must come back as given (decoded once by the query's reading), else the
answer is an error.
"""

import bisect
import re
import threading
import urllib.parse
import zlib

import personalities
from contracts import HOUR_MS, Contract, recorded, recorded_bytes
from faults import Answer, VenueRequest
from query import DIGITS, decimal_text, parameters
from rate_limits import BanningWindow

ENDPOINTS = {"/v5/market/instruments-info": "instruments-info",
             "/v5/market/funding/history": "funding-history"}
CATEGORIES = ("linear", "inverse")
DEFAULT_LIST_LIMIT = 500
MAX_LIST_LIMIT = 1000
MAX_HISTORY_LIMIT = 200  # a larger limit is cut to it without a word
NAME = re.compile(r"^(.*?)(USDT|USDC|USD|PERP)")
SYMBOL_INVALID = "bybit_error_10001_symbol_invalid_2026-09-25.json"
FUTURES_DELIVERY_MS = 1798790400000  # 2027-01-01 08:00 UTC


class BybitContract(Contract):
    def __init__(self, category, entry, clock, listed=None):
        kind = "LinearPerpetual" if category == "linear" else "InversePerpetual"
        super().__init__("bybit", {"contractType": kind, "status": "Trading", **entry}, clock,
                         listed)
        self.category = category
        self.delivery_time = entry.get("deliveryTime", 0 if self.funded else FUTURES_DELIVERY_MS)

    @property
    def funded(self):
        return self.contract_type.endswith("Perpetual")

    def recorded_rows(self, name):
        return recorded(name)["result"]["list"]

    def funding_time(self, row):
        return int(row["fundingRateTimestamp"])

    def _row(self, index):
        funding_time = self._scheduled_time(index) + self.jitter_ms[index % len(self.jitter_ms)]
        seed = zlib.crc32(self.symbol.encode()) + index * 7919
        return {"symbol": self.symbol, "fundingRate": decimal_text(seed % 200001 - 100000, 8),
                "fundingRateTimestamp": str(funding_time)}

    def newest_first(self, start_time, end_time, limit):
        """/funding/history's rows: the newest `limit` not after the end time
        and not before the start time, newest first, as values and as JSON."""
        times = self._times[: self._count()]
        low = 0 if start_time is None else bisect.bisect_left(times, start_time)
        high = len(times) if end_time is None else bisect.bisect_right(times, end_time)
        low = max(low, high - limit)
        return self._rows[low:high][::-1], self._encoded[low:high][::-1]

    def oldest(self, limit):
        """The oldest `limit` rows of the history, newest first."""
        return self._rows[: min(limit, self._count())][::-1]

    def element(self):
        """The list's element, shaped as the one Bybit sent on 2026-08-24."""
        if self.listed is not None:
            return self.listed
        name = NAME.match(self.symbol.split("-")[0])
        base, quote = (name[1], name[2]) if name else (self.symbol, "USDT")
        quote = "USDC" if quote == "PERP" else quote
        minutes = self._interval_after(self.clock()) // 60000
        return {
            "symbol": self.symbol, "contractType": self.contract_type, "status": self.status,
            "baseCoin": base, "quoteCoin": quote,
            "launchTime": str(self.first_funding_ms - 8 * HOUR_MS),
            "deliveryTime": str(self.delivery_time),
            "deliveryFeeRate": "" if self.funded else "0.0005", "priceScale": "2",
            "leverageFilter": {"minLeverage": "1", "maxLeverage": "100.00",
                               "leverageStep": "0.01"},
            "priceFilter": {"minPrice": "0.10", "maxPrice": "1999999.80", "tickSize": "0.10"},
            "lotSizeFilter": {"maxOrderQty": "1500.000", "minOrderQty": "0.001",
                              "qtyStep": "0.001", "postOnlyMaxOrderQty": "1500.000",
                              "maxMktOrderQty": "150.000", "minNotionalValue": "5"},
            "unifiedMarginTrade": True, "fundingInterval": minutes if self.funded else 0,
            "settleCoin": quote if self.category == "linear" else base,
            "copyTrading": "both", "upperFundingRate": "0.00375",
            "lowerFundingRate": "-0.00375", "isPreListing": False, "preListingInfo": None,
            "riskParameters": {"priceLimitRatioX": "0.01", "priceLimitRatioY": "0.02"},
            "displayName": "", "symbolType": "", "forbidUplWithdrawal": False,
            "symbolId": zlib.crc32(self.symbol.encode()) % 100000,
        }


class Category:
    """One category's contracts and the cursors its list pages gave out."""

    def __init__(self, name, config, clock):
        self.name = name
        entries = {entry["symbol"]: entry for entry in config.get("symbols", [])}
        listed = (recorded(config["recorded"])["result"]["list"]
                  if "recorded" in config else [])
        self.contracts = [
            BybitContract(name, {"count": 0, "contractType": element["contractType"],
                                 **entries.get(element["symbol"], {"symbol": element["symbol"]})},
                          clock, element)
            for element in listed]
        recorded_symbols = {element["symbol"] for element in listed}
        self.contracts += [BybitContract(name, entry, clock)
                           for entry in config.get("symbols", [])
                           if entry["symbol"] not in recorded_symbols]
        self.by_symbol = {contract.symbol: contract for contract in self.contracts}
        self.cursors = {}  # a cursor given out, decoded once -> where its page starts
        self.lock = threading.Lock()

    def page(self, start, size, cursor_on_last_page):
        """The elements from `start` and the cursor to send with them."""
        contracts = self.contracts[start:start + size]
        more = start + size < len(self.contracts)
        if not contracts or not (more or cursor_on_last_page):
            return [], ""
        cursor = "first=%s&last=%s" % (contracts[0].symbol, contracts[-1].symbol)
        with self.lock:
            self.cursors[cursor] = start + len(contracts)
        return [contract.element() for contract in contracts], urllib.parse.quote(cursor, safe="")

    def start_of(self, cursor):
        with self.lock:
            return self.cursors.get(cursor)


class Bybit:
    def __init__(self, config, clock):
        self.clock = clock
        self.categories = {name: Category(name, config.get(name, {}), clock)
                           for name in CATEGORIES}
        self.page_size = config.get("pageSize", MAX_LIST_LIMIT)
        self.cursor_on_last_page = config.get("cursorOnLastPage", True)
        limit = config.get("rateLimit", {})
        self.limit = BanningWindow(limit.get("requests", 600), limit.get("seconds", 5),
                                   limit.get("banSeconds"))
        self.symbol_invalid = recorded_bytes(SYMBOL_INVALID)

    def history(self):
        return {contract.symbol: contract.history()
                for category in self.categories.values() for contract in category.contracts}

    def envelope(self, result):
        return {"retCode": 0, "retMsg": "OK", "result": result, "retExtInfo": {},
                "time": self.clock()}

    def error(self, message):
        return Answer.json({"retCode": 10001, "retMsg": "params error: " + message,
                            "result": {}, "retExtInfo": {}, "time": self.clock()})


def limit_answer():
    """What Bybit answers an address over its limit: no JSON at all."""
    return Answer(403, "access too frequent", "text/plain")


class Request(VenueRequest):
    """What a fault function sees of one Bybit request (see faults.py)."""

    api = "bybit"

    def __init__(self, number, venue, endpoint):
        super().__init__(number, endpoint)
        self.venue = venue
        self.start = 0  # of a list page
        self.size = venue.page_size
        self.start_time = None
        self.end_time = None
        self.limit = MAX_HISTORY_LIMIT

    def normal_value(self):
        if self.endpoint == "instruments-info":
            elements, cursor = self.venue.categories[self.category].page(
                self.start, self.size, self.venue.cursor_on_last_page)
            return self.venue.envelope({"category": self.category, "list": elements,
                                        "nextPageCursor": cursor})
        rows, _ = self.contract.newest_first(self.start_time, self.end_time, self.limit)
        return self.rows_value(rows)

    def normal_answer(self):
        if self.endpoint == "instruments-info":
            return Answer.json(self.normal_value())
        # Joined from rows encoded once, in the order of Bybit's members.
        _, rows = self.contract.newest_first(self.start_time, self.end_time, self.limit)
        return Answer(200, '{"retCode":0,"retMsg":"OK","result":{"category":"%s","list":[%s]},'
                           '"retExtInfo":{},"time":%d}'
                      % (self.category, ",".join(rows), self.venue.clock()))

    def elements(self, value):
        return value["result"]["list"]

    def rows_value(self, rows):
        return self.venue.envelope({"category": self.category, "list": rows})

    def oldest_rows(self):
        return self.contract.oldest(self.limit)

    def latest_rows(self):
        rows, _ = self.contract.newest_first(None, None, self.limit)
        return rows

    def limit_answer(self):
        return limit_answer()


def answer(server, venue, call):
    """The answer to a request for a path under /v5/, faults applied."""
    if not venue.limit.admit(call.address):
        return limit_answer()
    endpoint = ENDPOINTS.get(call.path)
    if endpoint is None:
        return Answer(404, "Not Found", "text/plain")
    request = Request(call.number, venue, endpoint)
    given = parameters(call.query)
    request.category = given.get("category", "")
    if request.category not in CATEGORIES:
        return venue.error("category invalid")
    category = venue.categories[request.category]
    if endpoint == "instruments-info":
        invalid = read_list_query(request, category, given)
        request.page = server.next_page("bybit", endpoint, request.category)
    else:
        invalid = read_history_query(request, category, given)
        if invalid is None:
            request.page = server.next_page("bybit", endpoint, request.symbol)
    return invalid or server.decide(request)


def read_list_query(request, category, given):
    if "limit" in given:
        if not DIGITS.match(given["limit"]) or int(given["limit"]) == 0:
            return request.venue.error("limit invalid")
        request.size = min(int(given["limit"]), MAX_LIST_LIMIT, request.venue.page_size)
    else:
        request.size = min(DEFAULT_LIST_LIMIT, request.venue.page_size)
    cursor = given.get("cursor", "")
    if cursor:
        request.start = category.start_of(cursor)
        if request.start is None:
            return request.venue.error("cursor invalid")
    return None


def read_history_query(request, category, given):
    request.contract = category.by_symbol.get(given.get("symbol", ""))
    if request.contract is None:
        return Answer(200, request.venue.symbol_invalid)
    for name in ("startTime", "endTime", "limit"):
        if name in given and not DIGITS.match(given[name]):
            return request.venue.error(name + " invalid")
    if "startTime" in given and "endTime" not in given:
        return request.venue.error("endTime is required with startTime")
    if "limit" in given:
        if int(given["limit"]) == 0:
            return request.venue.error("limit invalid")
        request.limit = min(int(given["limit"]), MAX_HISTORY_LIMIT)
    request.start_time = int(given["startTime"]) if "startTime" in given else None
    request.end_time = int(given["endTime"]) if "endTime" in given else None
    return None


personalities.register(
    venue="bybit", apis=("bybit",), config_keys=("bybit",), claims=(("GET", "/v5/"),),
    start=Bybit, answer=answer, history=lambda venue: {"bybit": venue.history()},
    limit_answer=limit_answer)
