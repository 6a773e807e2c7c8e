"""The contracts of one mock futures API and their funding histories.

Every history is a pure function of the configuration and of the recorded
answers it names, so a test can compare what the tool stored with what the
mock holds (see --history). Contract lists and funding rows have the shapes
the real exchange sends, which differ from its documentation; recorded/ holds
answers it sent, served as they are where a configuration names them.
"""

import bisect
import calendar
import json
import os
import re
import time
import zlib

HOUR_MS = 3600 * 1000
DAY_MS = 24 * HOUR_MS
FAR_FUTURE_MS = 4133404800000  # the delivery date Binance gives perpetuals
DELIVERY_SUFFIX = re.compile(r"_(\d\d)(\d\d)(\d\d)$")
RECORDED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recorded")
# Contracts that are delivered, not funded: their funding history is empty.
DELIVERY_TYPES = ("CURRENT_QUARTER", "NEXT_QUARTER", "CURRENT_MONTH", "NEXT_MONTH")
# Rows of funding events up to about then carry "markPrice": "".
BLANK_MARK_PRICE_BEFORE_MS = 1640995200000  # 2022-01-01


def recorded(name):
    """A recorded answer, parsed with its members in their order."""
    with open(os.path.join(RECORDED, name), encoding="utf-8") as answer:
        return json.load(answer)


def recorded_bytes(name):
    """A recorded answer as it was sent, to serve byte for byte."""
    with open(os.path.join(RECORDED, name), "rb") as answer:
        return answer.read()


def encoded(value):
    """Compact JSON, non-ASCII text as UTF-8 as the exchange sends it."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def now_ms():
    return int(time.time() * 1000)


class Contract:
    """One symbol: a perpetual (also a TradFi one, or one whose type the list
    leaves empty) with a funding row every interval, or a delivery contract,
    whose funding history is always empty. `listed` is the element of a
    recorded contract list that stands for it, if any; `clock` gives the
    mock's present in milliseconds."""

    def __init__(self, api, entry, clock, listed=None):
        self.api = api
        self.clock = clock
        self.symbol = entry["symbol"]
        self.listed = listed
        delivery = DELIVERY_SUFFIX.search(self.symbol)
        self.pair = self.symbol[: delivery.start()] if delivery else self.symbol.split("_")[0]
        self.contract_type = entry.get(
            "contractType", "CURRENT_QUARTER" if delivery else "PERPETUAL")
        tradfi = self.contract_type == "TRADIFI_PERPETUAL"
        self.status = entry.get("status", "TRADING")
        # Members its list element leaves out, as an older or odd list may.
        self.omitted = entry.get("omitMembers", [])
        self.underlying_type = entry.get("underlyingType", "COMMODITY" if tradfi else "COIN")
        self.first_funding_ms = entry.get("firstFundingTime", 1568102400000)
        self.interval_ms = int(entry.get("intervalHours", 4 if tradfi else 8) * HOUR_MS)
        # [[FROM_MS, HOURS], ...], ascending: a funding at or after FROM_MS is
        # followed by the next one HOURS later, as when Binance changes a
        # contract's interval.
        self.interval_changes = [(int(since), int(hours * HOUR_MS))
                                 for since, hours in entry.get("intervalChanges", [])]
        self._schedule = []  # funding times before jitter
        # Without a count the history grows up to the present, like the real one.
        self.count = entry.get("count")
        # Real funding times come a few milliseconds late; cycled by row index.
        self.jitter_ms = entry.get("jitterMs", [0])
        self._times = []
        self._rows = []
        self._encoded = []
        for name in entry.get("rows", []):
            self._add_rows(self.recorded_rows(name))
        if "rows" in entry:
            self.count = len(self._rows)
        self.delivery_date = (
            calendar.timegm((2000 + int(delivery[1]), int(delivery[2]), int(delivery[3]), 8, 0, 0))
            * 1000 if delivery else FAR_FUTURE_MS)
        if self.status == "SETTLING":
            # A delisted perpetual stays listed, its delivery date moved to
            # the delisting, where its history stops.
            if self.count is None:
                raise ValueError("a SETTLING contract needs a count: %s" % self.symbol)
            self.delivery_date = self._scheduled_time(self.count - 1)

    @property
    def funded(self):
        return self.contract_type not in DELIVERY_TYPES

    def _add_rows(self, rows):
        """Rows as recorded, members and all; the history stays oldest first."""
        for row in sorted(rows, key=self.funding_time):
            self._rows.append(row)
            self._times.append(self.funding_time(row))
            self._encoded.append(encoded(row))

    # What other venues' contracts (bybit.py, okx.py) name otherwise.
    def recorded_rows(self, name):
        """The funding rows of a recorded answer."""
        return recorded(name)

    def funding_time(self, row):
        return row["fundingTime"]

    def paid_rate(self, row):
        """The rate a row says was paid: the one the tool must store."""
        return row["fundingRate"]

    def history(self):
        return [[self.funding_time(row), self.paid_rate(row)] for row in self.rows()]

    def base_asset(self):
        for quote in ("USDT", "USDC", "BUSD", "USD"):
            if self.pair.endswith(quote) and len(self.pair) > len(quote):
                return self.pair[: -len(quote)], quote
        return self.pair, "USD"

    def _interval_after(self, funding_ms):
        interval = self.interval_ms
        for since, changed in self.interval_changes:
            if since <= funding_ms:
                interval = changed
        return interval

    def _scheduled_time(self, index):
        """The funding time of row `index` before jitter."""
        while len(self._schedule) <= index:
            if self._schedule:
                previous = self._schedule[-1]
                self._schedule.append(previous + self._interval_after(previous))
            else:
                self._schedule.append(self.first_funding_ms)
        return self._schedule[index]

    def _row(self, index):
        funding_time = self._scheduled_time(index) + self.jitter_ms[index % len(self.jitter_ms)]
        # Rates between -0.001 and +0.001 in steps of 1e-8, as Binance prints them.
        seed = zlib.crc32(self.symbol.encode()) + index * 7919
        rate = (seed % 200001 - 100000) / 1e8
        mark = 100 + (seed % 5000000) / 100
        row = {"symbol": self.symbol, "fundingTime": funding_time, "fundingRate": "%.8f" % rate,
               "markPrice": "%.8f" % mark if funding_time >= BLANK_MARK_PRICE_BEFORE_MS else ""}
        if self.api == "fapi":
            row["rateType"] = "Regular"  # a member the documentation does not list
        return row

    def rows(self):
        """The whole history up to now, oldest first."""
        return self._rows[: self._count()]

    def _count(self):
        """Rows of the history up to now, made as far as needed."""
        if not self.funded:
            return 0
        if self.count is not None:
            wanted = self.count
        else:
            wanted = len(self._rows)
            now = self.clock()
            while self._scheduled_time(wanted) <= now:
                wanted += 1
        while len(self._rows) < wanted:
            row = self._row(len(self._rows))
            self._rows.append(row)
            self._times.append(self.funding_time(row))
            # Pages are joined from rows encoded once: a fast mock measures the tool.
            self._encoded.append(encoded(row))
        return wanted

    def _slice(self, start_time, end_time, limit):
        """What /fundingRate answers, as bounds into the history: with a start
        time the earliest `limit` rows from it, otherwise the latest `limit`
        rows not after the end time (or the latest of all); oldest first
        either way."""
        times = self._times[: self._count()]
        low = 0 if start_time is None else bisect.bisect_left(times, start_time)
        high = len(times) if end_time is None else bisect.bisect_right(times, end_time)
        if start_time is not None:
            return low, min(high, low + limit)
        return max(low, high - limit), high

    def select(self, start_time, end_time, limit):
        low, high = self._slice(start_time, end_time, limit)
        return self._rows[low:high]

    def select_encoded(self, start_time, end_time, limit):
        """The same as a JSON array."""
        low, high = self._slice(start_time, end_time, limit)
        return "[" + ",".join(self._encoded[low:high]) + "]"

    def exchange_info_element(self):
        """The list's element: the recorded one, or one shaped like today's."""
        if self.listed is not None:
            return self.listed
        base, quote = self.base_asset()
        margin = base if self.api == "dapi" else quote
        element = {
            "symbol": self.symbol,
            "pair": self.pair,
            "contractType": self.contract_type,
            "deliveryDate": self.delivery_date,
            "onboardDate": self.first_funding_ms - 8 * HOUR_MS,
        }
        if self.api == "dapi":
            # COIN-M names the member otherwise, and has no "status".
            element.update({"contractStatus": self.status, "contractSize": 100})
        else:
            element.update({"status": self.status})
        element.update({
            "maintMarginPercent": "2.5000",
            "requiredMarginPercent": "5.0000",
            "baseAsset": base,
            "quoteAsset": quote,
            "marginAsset": margin,
            "pricePrecision": 1,
            "quantityPrecision": 0 if self.api == "dapi" else 3,
            "baseAssetPrecision": 8,
            "quotePrecision": 8,
            "underlyingType": self.underlying_type,
            "underlyingSubType": [],
            "triggerProtect": "0.0500",
            "liquidationFee": "0.010000",
            "marketTakeBound": "0.05",
            "maxMoveOrderLimit": 10000,
            "filters": self._filters(),
            "orderTypes": ["LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT",
                           "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET"],
            "timeInForce": ["GTC", "IOC", "FOK", "GTX", "GTD"],
        })
        if self.api == "fapi":
            element["permissionSets"] = ["GRID", "COPY"]
        for member in self.omitted:
            element.pop(member, None)
        return element

    def _filters(self):
        """The filters, members and list in no fixed order, as listed."""
        filters = [
            {"minPrice": "1000", "maxPrice": "4529764", "filterType": "PRICE_FILTER",
             "tickSize": "0.1"},
            {"stepSize": "1", "filterType": "LOT_SIZE", "maxQty": "1000000", "minQty": "1"},
            {"stepSize": "1", "filterType": "MARKET_LOT_SIZE", "maxQty": "60000", "minQty": "1"},
            {"limit": 200, "filterType": "MAX_NUM_ORDERS"},
            {"limit": 10, "filterType": "MAX_NUM_ALGO_ORDERS"},
            {"multiplierDown": "0.9500", "multiplierUp": "1.0500", "multiplierDecimal": "4",
             "filterType": "PERCENT_PRICE"},
        ]
        if self.api == "fapi":
            filters.append({"notional": "5", "filterType": "MIN_NOTIONAL"})
            filters.append({"filterType": "POSITION_RISK_CONTROL", "positionControlSide": "NONE"})
        turn = zlib.crc32(self.symbol.encode()) % len(filters)
        return filters[turn:] + filters[:turn]


class Api:
    """One futures API ("fapi" or "dapi") with its listed contracts: those of
    a recorded list if the configuration names one (a history only where an
    entry of the same symbol gives one), then the configured others. `clock`
    gives the present in milliseconds."""

    def __init__(self, name, config, clock):
        self.name = name
        self.clock = clock
        entries = {entry["symbol"]: entry for entry in config.get("symbols", [])}
        self.recorded_info = recorded(config["recorded"]) if "recorded" in config else None
        listed = self.recorded_info["symbols"] if self.recorded_info else []
        self.contracts = [
            Contract(name, {"count": 0, "contractType": element["contractType"],
                            **entries.get(element["symbol"], {"symbol": element["symbol"]})},
                     clock, element)
            for element in listed]
        recorded_symbols = {element["symbol"] for element in listed}
        self.contracts += [Contract(name, entry, clock) for entry in config.get("symbols", [])
                           if entry["symbol"] not in recorded_symbols]
        self.by_symbol = {contract.symbol: contract for contract in self.contracts}

    def exchange_info(self):
        if self.recorded_info is not None:
            info = dict(self.recorded_info)
        else:
            info = {
                "timezone": "UTC",
                "serverTime": self.clock(),
                "rateLimits": [
                    {"rateLimitType": "REQUEST_WEIGHT", "interval": "MINUTE", "intervalNum": 1,
                     "limit": 2400},
                    {"rateLimitType": "ORDERS", "interval": "MINUTE", "intervalNum": 1,
                     "limit": 1200},
                ],
                "exchangeFilters": [],
            }
            if self.name == "fapi":
                info["assets"] = [{"asset": "USDT", "marginAvailable": True,
                                   "autoAssetExchange": "-10000"}]
        info["symbols"] = [contract.exchange_info_element() for contract in self.contracts]
        return info

    def history(self):
        return {contract.symbol: contract.history() for contract in self.contracts}

    def select_every_symbol(self, start_time, end_time, limit, left_out=()):
        """What /fundingRate answers without a symbol, as Binance documents
        it: the rows of every contract (but those `left_out`) ascending by
        time, those of one instant by symbol as recorded; with a start time
        the earliest `limit` rows from it ("return as startTime + limit"),
        otherwise the latest `limit` not after the end time."""
        rows = []
        for contract in self.contracts:
            if contract.symbol not in left_out:
                # No contract gives more than a page of its own would.
                rows += contract.select(start_time, end_time, limit)
        rows.sort(key=lambda row: (row["fundingTime"], row["symbol"]))
        return rows[:limit] if start_time is not None else rows[len(rows) - limit:]
