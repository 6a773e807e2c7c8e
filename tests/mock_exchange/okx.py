"""OKX's v5 public API as the mock serves it: one list of linear and inverse
swaps, and their funding histories, newest first, about the last three
months only.

Configuration, the member "okx" beside Binance's (see mock_exchange.py):
  {"symbols": [CONTRACT, ...],
   "depthDays": 90,            rows older than this before the mock's present
                               are not served, as OKX serves about three months
   "rateLimit": {"requests": 10, "seconds": 2}}
                               more history requests than that for one
                               instrument from one address in so many seconds:
                               HTTP 429, code "50011"
  CONTRACT: {"instId": "BTC-USDT-SWAP",
             "ctType": "linear", or "inverse" (the default when the instId's
                       quote is USD),
             "state": "live" by default ("suspend", "preopen", ...),
             "firstFundingTime", "intervalHours", "count", "intervalChanges",
             "jitterMs": as for Binance's contracts}

Every row's "realizedRate" (the rate paid, which the tool stores) differs
from its "fundingRate" (the rate predicted), so a test can tell which one was
stored; --history holds the realized one.
"""

import bisect
import zlib

import personalities
from contracts import DAY_MS, HOUR_MS, Contract, recorded_bytes
from faults import Answer, VenueRequest
from query import DIGITS, decimal_text, parameters
from rate_limits import SlidingWindow

ENDPOINTS = {"/api/v5/public/instruments": "instruments",
             "/api/v5/public/funding-rate-history": "funding-rate-history"}
MAX_LIMIT = 400  # a larger limit is cut to it (the documentation names no error)
UNKNOWN_INSTRUMENT = "okx_error_51001_unknown_instId_2026-09-26.json"
TOO_MANY_REQUESTS = "okx_error_50011_HTTP429.json"


class Swap(Contract):
    def __init__(self, entry, clock):
        super().__init__("okx", {**entry, "symbol": entry["instId"]}, clock)
        parts = self.symbol.split("-")
        self.base, self.quote = parts[0], parts[1] if len(parts) > 2 else "USD"
        self.ct_type = entry.get("ctType", "inverse" if self.quote == "USD" else "linear")
        self.state = entry.get("state", "live")

    def funding_time(self, row):
        return int(row["fundingTime"])

    def paid_rate(self, row):
        return row["realizedRate"]

    def _row(self, index):
        funding_time = self._scheduled_time(index) + self.jitter_ms[index % len(self.jitter_ms)]
        seed = zlib.crc32(self.symbol.encode()) + index * 7919
        # In units of 1e-16: the realized rate in steps of 1e-8, the predicted
        # one off by up to 1e-13, never equal.
        realized = (seed % 200001 - 100000) * 10 ** 8
        predicted = realized + seed // 7 % 999 + 1
        # Members in alphabetical order, as OKX sends them.
        return {"formulaType": "withRate", "fundingRate": decimal_text(predicted, 16),
                "fundingTime": str(funding_time), "instId": self.symbol, "instType": "SWAP",
                "method": "current_period", "realizedRate": decimal_text(realized, 16)}

    def newest_first(self, oldest_served, after, before, limit):
        """The newest `limit` rows strictly between `before` and `after`
        (each optional) and not older than `oldest_served`, newest first, as
        values and as JSON."""
        times = self._times[: self._count()]
        high = len(times) if after is None else bisect.bisect_left(times, after)
        low = bisect.bisect_left(times, oldest_served)
        if before is not None:
            low = max(low, bisect.bisect_right(times, before))
        low = max(low, high - limit)
        if low >= high:
            return [], []
        return self._rows[low:high][::-1], self._encoded[low:high][::-1]

    def element(self):
        """The list's element, shaped as recent answers of OKX show it."""
        linear = self.ct_type == "linear"
        big = "100000000.0000000000000000"
        return {
            "alias": "", "auctionEndTime": "", "baseCcy": "", "category": "1",
            "contTdSwTime": "", "ctMult": "1", "ctType": self.ct_type,
            "ctVal": "0.01" if linear else "100", "ctValCcy": self.base if linear else "USD",
            "expTime": "", "floatPxLmtPct": "0.005", "freq": "", "futureSettlement": False,
            "groupId": "4", "initPxLmtPct": "0.02", "instCategory": "1",
            "instFamily": self.base + "-" + self.quote, "instId": self.symbol,
            "instIdCode": zlib.crc32(self.symbol.encode()) % 100000, "instType": "SWAP",
            "lever": "100", "listTime": str(self.first_funding_ms - 8 * HOUR_MS),
            "longPosRemainingQuota": "", "lotSz": "0.01" if linear else "1",
            "maxIcebergSz": big, "maxLmtAmt": "20000000", "maxLmtSz": "100000000",
            "maxMktAmt": "", "maxMktSz": "35000", "maxPlatOICoinLmt": "", "maxPlatOILmt": "",
            "maxPxLmtPct": "0.01", "maxStopSz": "35000", "maxTriggerSz": big, "maxTwapSz": big,
            "method": "", "minSz": "0.01" if linear else "1", "openType": "", "optType": "",
            "posLmtAmt": "", "posLmtPct": "", "preMktSwTime": "", "quoteCcy": "",
            "ruleType": "normal", "seriesId": "",
            "settleCcy": self.quote if linear else self.base, "shortPosRemainingQuota": "",
            "state": self.state, "stk": "", "tickSz": "0.1", "tradeQuoteCcyList": [],
            "uly": self.base + "-" + self.quote, "upcChg": [],
        }


class Okx:
    def __init__(self, config, clock):
        self.clock = clock
        self.swaps = [Swap(entry, clock) for entry in config.get("symbols", [])]
        self.by_inst_id = {swap.symbol: swap for swap in self.swaps}
        self.depth_ms = int(config.get("depthDays", 90) * DAY_MS)
        limit = config.get("rateLimit", {})
        self.limit = SlidingWindow(limit.get("requests", 10), limit.get("seconds", 2))
        self.unknown_instrument = recorded_bytes(UNKNOWN_INSTRUMENT)
        self.too_many_requests = recorded_bytes(TOO_MANY_REQUESTS)

    def history(self):
        return {swap.symbol: swap.history() for swap in self.swaps}

    def oldest_served(self):
        return self.clock() - self.depth_ms


def envelope(data):
    return {"code": "0", "data": data, "msg": ""}


def error(code, message):
    return Answer.json({"code": code, "data": [], "msg": message})


class Request(VenueRequest):
    """What a fault function sees of one OKX request (see faults.py)."""

    api = "okx"

    def __init__(self, number, venue, endpoint):
        super().__init__(number, endpoint)
        self.venue = venue
        self.after = None
        self.before = None
        self.limit = MAX_LIMIT

    def _rows(self, after, before):
        return self.contract.newest_first(self.venue.oldest_served(), after, before, self.limit)

    def normal_value(self):
        if self.endpoint == "instruments":
            return envelope([swap.element() for swap in self.venue.swaps])
        return envelope(self._rows(self.after, self.before)[0])

    def normal_answer(self):
        if self.endpoint == "instruments":
            return Answer.json(self.normal_value())
        # Joined from rows encoded once.
        return Answer(200, '{"code":"0","data":[%s],"msg":""}'
                      % ",".join(self._rows(self.after, self.before)[1]))

    def elements(self, value):
        return value["data"]

    def rows_value(self, rows):
        return envelope(rows)

    def oldest_rows(self):
        served = self.contract.newest_first(self.venue.oldest_served(), None, None, 10 ** 9)[0]
        return served[-self.limit:]

    def latest_rows(self):
        return self._rows(None, None)[0]

    def limit_answer(self):
        return Answer(429, self.venue.too_many_requests)


def answer(server, venue, call):
    """The answer to a request for a path under /api/v5/, faults applied."""
    endpoint = ENDPOINTS.get(call.path)
    if endpoint is None:
        return Answer(404, "Not Found", "text/plain")
    request = Request(call.number, venue, endpoint)
    given = parameters(call.query)
    if endpoint == "instruments":
        if not given.get("instType"):
            return error("50014", "Parameter instType can not be empty.")
        if given["instType"] != "SWAP":
            return Answer.json(envelope([]))  # the mock lists swaps only
        return server.decide(request)
    inst_id = given.get("instId", "")
    if not venue.limit.admit((call.address, inst_id)):
        return request.limit_answer()
    if not inst_id:
        return error("50014", "Parameter instId can not be empty.")
    request.contract = venue.by_inst_id.get(inst_id)
    if request.contract is None:
        return Answer(200, venue.unknown_instrument)
    for name in ("after", "before", "limit"):
        if name in given and not DIGITS.match(given[name]):
            return error("51000", "Parameter %s error" % name)
    if "limit" in given:
        if int(given["limit"]) == 0:
            return error("51000", "Parameter limit error")
        request.limit = min(int(given["limit"]), MAX_LIMIT)
    request.after = int(given["after"]) if "after" in given else None
    request.before = int(given["before"]) if "before" in given else None
    request.page = server.next_page("okx", endpoint, inst_id)
    return server.decide(request)


personalities.register(
    venue="okx", apis=("okx",), config_keys=("okx",), claims=(("GET", "/api/v5/"),),
    start=Okx, answer=answer, history=lambda venue: {"okx": venue.history()},
    limit_answer=lambda: Answer(429, recorded_bytes(TOO_MANY_REQUESTS)))
