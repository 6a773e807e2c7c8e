"""Gate's futures API v4 as the mock serves it: the contract lists of the
"usdt" and "btc" settlements, paged by offset, and their funding histories,
newest first, in whole seconds, only the last 180 days asked for.

Configuration, the member "gate" beside Binance's (see mock_exchange.py):
  {"usdt": {"recorded": FILE (optional: a contracts answer of recorded/, its
                        contracts listed first, as the Binance lists'
                        "recorded"),
            "symbols": [CONTRACT, ...]},
   "btc": {the same},
   "depthDays": 180,          a "from" older than this before the mock's
                              present is refused with HTTP 400, as recorded
   "rateLimit": {"requests": 200, "seconds": 10}}
                              more requests than that from one address to one
                              endpoint in so many seconds: HTTP 429 with the
                              label TOO_MANY_REQUESTS
  CONTRACT: {"name": "BTC_USDT",
             "status": "trading" by default ("delisting", "delisted",
                       "prelaunch", "circuit_breaker"),
             "inDelisting": false by default,
             "firstFundingTime", "intervalHours", "count", "intervalChanges":
                       as for Binance's contracts, in whole seconds,
             "rows": [FILE, ...] (the history: recorded funding_rate answers)}

A history request without "from" covers only the 30 days before "to", as
Gate's does; "to" defaults to the present. A contract list asked without
"limit" holds at most 100 contracts.
"""

import bisect
import copy
import zlib

import personalities
from contracts import DAY_MS, Contract, encoded, recorded, recorded_bytes
from faults import Answer, VenueRequest
from query import DIGITS, decimal_text, parameters
from rate_limits import SlidingWindow

PREFIX = "/api/v4/futures/"
ENDPOINTS = {"contracts": "contracts", "funding_rate": "funding_rate"}
SETTLEMENTS = ("usdt", "btc")
DEFAULT_LIMIT = 100
MAX_LIMIT = 1000
WITHOUT_FROM_DAYS = 30
CONTRACT_NOT_FOUND = "gate_error_400_CONTRACT_NOT_FOUND_unverified.json"
FROM_TOO_OLD = "gate_error_INVALID_PARAM_VALUE_from_beyond_180_days_unverified.json"
RECORDED_CONTRACTS = "gate_contracts_usdt_2026-09-25_BTC_ARIA_unverified.json"
# The label ccxt and Gate's own repository name, with the message a client's
# issue quotes: no whole 429 body was found recorded.
TOO_MANY_REQUESTS = '{"label":"TOO_MANY_REQUESTS","message":"Request Rate Limit Exceeded (003)"}'


class GateContract(Contract):
    def __init__(self, settle, entry, clock, listed=None):
        super().__init__("gate", {"status": "trading", **entry, "symbol": entry["name"]}, clock,
                         listed)
        self.settle = settle
        self.in_delisting = entry.get("inDelisting", False)

    def funding_time(self, row):
        return row["t"] * 1000

    def paid_rate(self, row):
        return row["r"]

    def _row(self, index):
        seed = zlib.crc32(self.symbol.encode()) + index * 7919
        return {"r": decimal_text(seed % 200001 - 100000, 8),
                "t": self._scheduled_time(index) // 1000}

    def newest_first(self, from_ms, to_ms, limit):
        """/funding_rate's rows: the newest `limit` from `from_ms` to `to_ms`,
        both included, newest first, as values and as JSON."""
        times = self._times[: self._count()]
        low = bisect.bisect_left(times, from_ms)
        high = bisect.bisect_right(times, to_ms)
        low = max(low, high - limit)
        return self._rows[low:high][::-1], self._encoded[low:high][::-1]

    def oldest(self, limit):
        return self._rows[: min(limit, self._count())][::-1]

    def element(self, template):
        """The list's element: the recorded one, or the recorded BTC_USDT's
        shape with this contract's name, interval and status."""
        if self.listed is not None:
            return self.listed
        element = copy.deepcopy(template)
        element.update({
            "name": self.symbol, "status": self.status, "in_delisting": self.in_delisting,
            "funding_interval": self._interval_after(self.clock()) // 1000,
            "create_time": self.first_funding_ms // 1000, "launch_time":
                self.first_funding_ms // 1000,
            "trade_id": zlib.crc32(self.symbol.encode()) % 1000000000})
        return element


class Settlement:
    def __init__(self, name, config, clock):
        self.name = name
        entries = {entry["name"]: entry for entry in config.get("symbols", [])}
        listed = recorded(config["recorded"]) if "recorded" in config else []
        self.contracts = [
            GateContract(name, {"count": 0, **entries.get(element["name"],
                                                          {"name": element["name"]})},
                         clock, element)
            for element in listed]
        names = {element["name"] for element in listed}
        self.contracts += [GateContract(name, entry, clock) for entry in config.get("symbols", [])
                           if entry["name"] not in names]
        self.by_name = {contract.symbol: contract for contract in self.contracts}


class Gate:
    def __init__(self, config, clock):
        self.clock = clock
        self.settlements = {name: Settlement(name, config.get(name, {}), clock)
                            for name in SETTLEMENTS}
        self.depth_ms = int(config.get("depthDays", 180) * DAY_MS)
        limit = config.get("rateLimit", {})
        self.limit = SlidingWindow(limit.get("requests", 200), limit.get("seconds", 10))
        self.template = recorded(RECORDED_CONTRACTS)[0]
        self.contract_not_found = recorded_bytes(CONTRACT_NOT_FOUND)
        self.from_too_old = recorded_bytes(FROM_TOO_OLD)

    def history(self):
        return {contract.symbol: contract.history()
                for settlement in self.settlements.values()
                for contract in settlement.contracts}


def error(label, message):
    return Answer.json({"label": label, "message": message}, 400)


def limit_answer():
    return Answer(429, TOO_MANY_REQUESTS)


class Request(VenueRequest):
    """What a fault function sees of one Gate request (see faults.py): its
    settlement is the "category" selector."""

    api = "gate"

    def __init__(self, number, venue, endpoint, settle):
        super().__init__(number, endpoint)
        self.venue = venue
        self.category = settle
        self.offset = 0
        self.limit = DEFAULT_LIMIT
        self.from_ms = 0
        self.to_ms = 0

    def normal_value(self):
        if self.endpoint == "contracts":
            contracts = self.venue.settlements[self.category].contracts
            return [contract.element(self.venue.template)
                    for contract in contracts[self.offset:self.offset + self.limit]]
        return self.contract.newest_first(self.from_ms, self.to_ms, self.limit)[0]

    def normal_answer(self):
        if self.endpoint == "contracts":
            return Answer(200, "[" + ",".join(encoded(element)
                                              for element in self.normal_value()) + "]")
        # Joined from rows encoded once.
        _, rows = self.contract.newest_first(self.from_ms, self.to_ms, self.limit)
        return Answer(200, "[" + ",".join(rows) + "]")

    def elements(self, value):
        return value

    def rows_value(self, rows):
        return rows

    def oldest_rows(self):
        return self.contract.oldest(self.limit)

    def latest_rows(self):
        return self.contract.newest_first(0, self.venue.clock(), self.limit)[0]

    def limit_answer(self):
        return limit_answer()


def read_limit(request, given):
    if "limit" in given:
        if not DIGITS.match(given["limit"]) or not 1 <= int(given["limit"]) <= MAX_LIMIT:
            return error("INVALID_PARAM_VALUE", "limit must be within [1, 1000]")
        request.limit = int(given["limit"])
    return None


def answer(server, venue, call):
    """The answer to a request for a path under /api/v4/futures/, faults
    applied."""
    parts = call.path[len(PREFIX):].split("/")
    if len(parts) != 2 or parts[0] not in SETTLEMENTS or parts[1] not in ENDPOINTS:
        return Answer.json({"label": "NOT_FOUND", "message": "not found"}, 404)
    settle, endpoint = parts[0], ENDPOINTS[parts[1]]
    if not venue.limit.admit((call.address, settle, endpoint)):
        return limit_answer()
    request = Request(call.number, venue, endpoint, settle)
    given = parameters(call.query)
    invalid = read_limit(request, given)
    if invalid is None and endpoint == "contracts":
        invalid = read_offset(request, given)
        request.page = server.next_page("gate", endpoint, settle)
    elif invalid is None:
        invalid = read_history_query(request, venue.settlements[settle], given)
        if invalid is None:
            request.page = server.next_page("gate", endpoint, request.symbol)
    return invalid or server.decide(request)


def read_offset(request, given):
    if "offset" in given:
        if not DIGITS.match(given["offset"]):
            return error("INVALID_PARAM_VALUE", "invalid offset")
        request.offset = int(given["offset"])
    return None


def read_history_query(request, settlement, given):
    if not given.get("contract"):
        return error("MISSING_REQUIRED_PARAM", "contract")
    request.contract = settlement.by_name.get(given["contract"])
    if request.contract is None:
        return Answer(400, request.venue.contract_not_found)
    for name in ("from", "to"):
        if name in given and not DIGITS.match(given[name]):
            return error("INVALID_PARAM_VALUE", "invalid " + name)
    now = request.venue.clock()
    request.to_ms = int(given["to"]) * 1000 if "to" in given else now
    request.from_ms = (int(given["from"]) * 1000 if "from" in given
                       else request.to_ms - WITHOUT_FROM_DAYS * DAY_MS)
    if request.from_ms < now - request.venue.depth_ms:
        return Answer(400, request.venue.from_too_old)
    return None


personalities.register(
    venue="gate", apis=("gate",), config_keys=("gate",), claims=(("GET", PREFIX),),
    start=Gate, answer=answer, history=lambda venue: {"gate": venue.history()},
    limit_answer=limit_answer)
