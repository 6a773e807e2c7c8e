"""Bitget's mix API v2 as the mock serves it: the contract lists of the
USDT-FUTURES, COIN-FUTURES and USDC-FUTURES product types, and their funding
histories by page number, page 1 the newest, about the last 90 days only.

Configuration, the member "bitget" beside Binance's (see mock_exchange.py):
  {"USDT-FUTURES": {"recorded": FILE (optional: a contracts answer of
                                recorded/, its contracts listed first, as
                                the Binance lists' "recorded"),
                    "symbols": [CONTRACT, ...]},
   "COIN-FUTURES": {the same}, "USDC-FUTURES": {the same},
   "depthDays": 90,            rows older than this before the mock's present
                               are not served: past them, empty pages
   "rateLimit": {"requests": 20, "seconds": 1}}
                               more requests than that on one endpoint from
                               one address in so many seconds: HTTP 429,
                               {"code":"429","msg":"Too Many Requests"}
  CONTRACT: {"symbol": "BTCUSDT",
             "symbolType": "perpetual" by default, or "delivery" (no
                           fundings),
             "symbolStatus": "normal" by default ("limit_open", "off", ...),
             "firstFundingTime", "intervalHours", "count", "intervalChanges",
             "jitterMs": as for Binance's contracts,
             "rows": [FILE, ...] (the history: the data of recorded pages)}

Errors come as Bitget sends them: HTTP 400 with a five-digit code, the
recorded 40034 for a symbol the product type does not list.
"""

import bisect
import zlib

import personalities
from contracts import DAY_MS, HOUR_MS, Contract, recorded, recorded_bytes
from faults import Answer, VenueRequest
from query import DIGITS, decimal_text, parameters
from rate_limits import SlidingWindow

ENDPOINTS = {"/api/v2/mix/market/contracts": "contracts",
             "/api/v2/mix/market/history-fund-rate": "history-fund-rate"}
PRODUCT_TYPES = ("USDT-FUTURES", "COIN-FUTURES", "USDC-FUTURES")
DEFAULT_PAGE_SIZE = 20
MAX_PAGE_SIZE = 100  # a larger size is cut to it
UNKNOWN_SYMBOL = "bitget_error_400_40034_unknown_symbol_unverified.json"
TOO_MANY_REQUESTS = '{"code":"429","msg":"Too Many Requests"}'


class BitgetContract(Contract):
    def __init__(self, product_type, entry, clock, listed=None):
        self.symbol_type = entry.get("symbolType", "perpetual")
        super().__init__("bitget", {"contractType": self.symbol_type, **entry}, clock, listed)
        self.product_type = product_type
        self.symbol_status = entry.get("symbolStatus", "normal")

    @property
    def funded(self):
        return self.symbol_type == "perpetual"

    def recorded_rows(self, name):
        return recorded(name)["data"]

    def funding_time(self, row):
        return int(row["fundingTime"])

    def _row(self, index):
        funding_time = self._scheduled_time(index) + self.jitter_ms[index % len(self.jitter_ms)]
        seed = zlib.crc32(self.symbol.encode()) + index * 7919
        # Members in the recorded order; rates in steps of 1e-6, as recorded.
        return {"symbol": self.symbol, "fundingRate": decimal_text(seed % 2001 - 1000, 6),
                "fundingTime": str(funding_time)}

    def newest_first(self, oldest_served, page_number, page_size):
        """Page `page_number` of the served rows, newest first, as values and
        as JSON."""
        times = self._times[: self._count()]
        low = bisect.bisect_left(times, oldest_served)
        high = len(times) - (page_number - 1) * page_size
        low = max(low, high - page_size)
        if low >= high:
            return [], []
        return self._rows[low:high][::-1], self._encoded[low:high][::-1]

    def oldest(self, oldest_served, page_size):
        """The oldest served rows, as many as a page holds, newest first."""
        times = self._times[: self._count()]
        low = bisect.bisect_left(times, oldest_served)
        return self._rows[low:low + page_size][::-1]

    def element(self):
        """The list's element, shaped as the USDT-M one recorded on 2026-09-25."""
        if self.listed is not None:
            return self.listed
        base, quote = self.base_asset()
        if self.symbol.endswith("PERP"):
            base, quote = self.symbol[:-4], "USDC"
        margin = base if self.product_type == "COIN-FUTURES" else quote
        hours = self._interval_after(self.clock()) // HOUR_MS
        return {
            "symbol": self.symbol, "baseCoin": base, "quoteCoin": quote,
            "buyLimitPriceRatio": "0.05", "sellLimitPriceRatio": "0.05",
            "feeRateUpRatio": "0.005", "makerFeeRate": "0.0002", "takerFeeRate": "0.0006",
            "openCostUpRatio": "0.01", "supportMarginCoins": [margin], "minTradeNum": "0.0001",
            "priceEndStep": "1", "volumePlace": "4", "pricePlace": "1",
            "sizeMultiplier": "0.0001", "symbolType": self.symbol_type, "minTradeUSDT": "5",
            "maxSymbolOrderNum": "200", "maxProductOrderNum": "1000", "maxPositionNum": "200",
            "symbolStatus": self.symbol_status,
            "offTime": self._off_time(),
            "limitOpenTime": "-1", "deliveryTime": "", "deliveryStartTime": "",
            "deliveryPeriod": "", "launchTime": "", "fundInterval": str(hours),
            "minLever": "1", "maxLever": "125", "posLimit": "0.2", "maintainTime": "",
            "openTime": "", "maxMarketOrderQty": "20", "maxOrderQty": "100", "isRwa": "NO",
        }


    def _off_time(self):
        """When an "off" contract stopped: its last funding, when it has a count."""
        if self.symbol_status != "off" or not self.count:
            return "-1"
        return str(self._scheduled_time(self.count - 1))


class ProductType:
    def __init__(self, name, config, clock):
        self.name = name
        entries = {entry["symbol"]: entry for entry in config.get("symbols", [])}
        listed = recorded(config["recorded"])["data"] if "recorded" in config else []
        self.contracts = [
            BitgetContract(name, {"count": 0, "symbolType": element["symbolType"],
                                  **entries.get(element["symbol"],
                                                {"symbol": element["symbol"]})},
                           clock, element)
            for element in listed]
        recorded_symbols = {element["symbol"] for element in listed}
        self.contracts += [BitgetContract(name, entry, clock)
                           for entry in config.get("symbols", [])
                           if entry["symbol"] not in recorded_symbols]
        self.by_symbol = {contract.symbol: contract for contract in self.contracts}


class Bitget:
    def __init__(self, config, clock):
        self.clock = clock
        self.product_types = {name: ProductType(name, config.get(name, {}), clock)
                              for name in PRODUCT_TYPES}
        self.depth_ms = int(config.get("depthDays", 90) * DAY_MS)
        limit = config.get("rateLimit", {})
        self.limit = SlidingWindow(limit.get("requests", 20), limit.get("seconds", 1))
        self.unknown_symbol = recorded_bytes(UNKNOWN_SYMBOL)

    def history(self):
        return {contract.symbol: contract.history()
                for product_type in self.product_types.values()
                for contract in product_type.contracts}

    def oldest_served(self):
        return self.clock() - self.depth_ms

    def envelope(self, data):
        return {"code": "00000", "msg": "success", "requestTime": self.clock(), "data": data}

    def error(self, code, message):
        return Answer.json({"code": code, "msg": message, "requestTime": self.clock(),
                            "data": None}, 400)


def limit_answer():
    return Answer(429, TOO_MANY_REQUESTS)


class Request(VenueRequest):
    """What a fault function sees of one Bitget request (see faults.py); its
    product type is the "category" selector."""

    api = "bitget"

    def __init__(self, number, venue, endpoint, product_type):
        super().__init__(number, endpoint)
        self.venue = venue
        self.category = product_type
        self.page_number = 1
        self.page_size = DEFAULT_PAGE_SIZE

    def _rows(self):
        return self.contract.newest_first(self.venue.oldest_served(), self.page_number,
                                          self.page_size)

    def normal_value(self):
        if self.endpoint == "contracts":
            return self.venue.envelope(
                [contract.element()
                 for contract in self.venue.product_types[self.category].contracts])
        return self.rows_value(self._rows()[0])

    def normal_answer(self):
        if self.endpoint == "contracts":
            return Answer.json(self.normal_value())
        # Joined from rows encoded once.
        return Answer(200, '{"code":"00000","msg":"success","requestTime":%d,"data":[%s]}'
                      % (self.venue.clock(), ",".join(self._rows()[1])))

    def elements(self, value):
        return value["data"]

    def rows_value(self, rows):
        return self.venue.envelope(rows)

    def oldest_rows(self):
        return self.contract.oldest(self.venue.oldest_served(), self.page_size)

    def latest_rows(self):
        return self.contract.newest_first(self.venue.oldest_served(), 1, self.page_size)[0]

    def limit_answer(self):
        return limit_answer()


def answer(server, venue, call):
    """The answer to a request for a path under /api/v2/mix/, faults applied."""
    endpoint = ENDPOINTS.get(call.path)
    if endpoint is None:
        return Answer(404, '{"code":"40404","msg":"Request URL NOT FOUND"}')
    if not venue.limit.admit((call.address, endpoint)):
        return limit_answer()
    given = parameters(call.query)
    product_type = given.get("productType", "")
    if not product_type:
        return venue.error("40019", "Parameter productType cannot be empty")
    if product_type not in PRODUCT_TYPES:
        return venue.error("40020", "Parameter productType error")
    request = Request(call.number, venue, endpoint, product_type)
    if endpoint == "contracts":
        request.page = server.next_page("bitget", endpoint, product_type)
        return server.decide(request)
    request.contract = venue.product_types[product_type].by_symbol.get(given.get("symbol", ""))
    if request.contract is None:
        return Answer(400, venue.unknown_symbol)
    for name in ("pageSize", "pageNo"):
        if name in given and (not DIGITS.match(given[name]) or int(given[name]) == 0):
            return venue.error("40020", "Parameter %s error" % name)
    request.page_size = min(int(given.get("pageSize", DEFAULT_PAGE_SIZE)), MAX_PAGE_SIZE)
    request.page_number = int(given.get("pageNo", 1))
    request.page = server.next_page("bitget", endpoint, request.symbol)
    return server.decide(request)


personalities.register(
    venue="bitget", apis=("bitget",), config_keys=("bitget",),
    claims=(("GET", "/api/v2/mix/"),), start=Bitget, answer=answer,
    history=lambda venue: {"bitget": venue.history()}, limit_answer=limit_answer)
