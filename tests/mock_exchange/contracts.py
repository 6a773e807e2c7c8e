"""The contracts of one mock futures API and their funding histories.

Every history is a pure function of the configuration, so a test can compare
what the tool stored with what the mock holds (see --history).
"""

import bisect
import calendar
import json
import re
import time
import zlib

HOUR_MS = 3600 * 1000
FAR_FUTURE_MS = 4133404800000  # the delivery date Binance gives perpetuals
DELIVERY_SUFFIX = re.compile(r"_(\d\d)(\d\d)(\d\d)$")


def now_ms():
    return int(time.time() * 1000)


class Contract:
    """One symbol: a perpetual with a funding row every interval, or a
    delivery contract, whose funding history is always empty."""

    def __init__(self, api, entry):
        self.api = api
        self.symbol = entry["symbol"]
        delivery = DELIVERY_SUFFIX.search(self.symbol)
        self.pair = self.symbol[: delivery.start()] if delivery else self.symbol.split("_")[0]
        self.contract_type = entry.get(
            "contractType", "CURRENT_QUARTER" if delivery else "PERPETUAL")
        self.delivery_date = (
            calendar.timegm((2000 + int(delivery[1]), int(delivery[2]), int(delivery[3]), 8, 0, 0))
            * 1000 if delivery else FAR_FUTURE_MS)
        self.first_funding_ms = entry.get("firstFundingTime", 1568102400000)
        self.interval_ms = int(entry.get("intervalHours", 8) * HOUR_MS)
        # Without a count the history grows up to the present, like the real one.
        self.count = entry.get("count")
        # Real funding times come a few milliseconds late; cycled by row index.
        self.jitter_ms = entry.get("jitterMs", [0])
        self._times = []
        self._rows = []
        self._encoded = []

    @property
    def perpetual(self):
        return self.contract_type == "PERPETUAL"

    def base_asset(self):
        for quote in ("USDT", "USDC", "BUSD", "USD"):
            if self.pair.endswith(quote) and len(self.pair) > len(quote):
                return self.pair[: -len(quote)], quote
        return self.pair, "USD"

    def _row(self, index):
        funding_time = (self.first_funding_ms + index * self.interval_ms
                        + self.jitter_ms[index % len(self.jitter_ms)])
        # Rates between -0.001 and +0.001 in steps of 1e-8, as Binance prints them.
        seed = zlib.crc32(self.symbol.encode()) + index * 7919
        rate = (seed % 200001 - 100000) / 1e8
        mark = 100 + (seed % 5000000) / 100
        return {"symbol": self.symbol, "fundingTime": funding_time,
                "fundingRate": "%.8f" % rate, "markPrice": "%.8f" % mark}

    def rows(self):
        """The whole history up to now, oldest first."""
        return self._rows[: self._count()]

    def _count(self):
        """Rows of the history up to now, made as far as needed."""
        if not self.perpetual:
            return 0
        if self.count is not None:
            wanted = self.count
        else:
            wanted = max(0, (now_ms() - self.first_funding_ms) // self.interval_ms + 1)
        while len(self._rows) < wanted:
            row = self._row(len(self._rows))
            self._rows.append(row)
            self._times.append(row["fundingTime"])
            # Pages are joined from rows encoded once: a fast mock measures the tool.
            self._encoded.append(json.dumps(row, separators=(",", ":")))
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
            element.update({"contractStatus": "TRADING", "contractSize": 100})
        else:
            element.update({"status": "TRADING"})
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
            "underlyingType": "COIN",
            "underlyingSubType": [],
            "triggerProtect": "0.0500",
            "liquidationFee": "0.010000",
            "marketTakeBound": "0.05",
            "filters": [
                {"filterType": "PRICE_FILTER", "minPrice": "1000", "maxPrice": "4529764",
                 "tickSize": "0.1"},
                {"filterType": "LOT_SIZE", "minQty": "1", "maxQty": "1000000", "stepSize": "1"},
                {"filterType": "MARKET_LOT_SIZE", "minQty": "1", "maxQty": "60000",
                 "stepSize": "1"},
                {"filterType": "MAX_NUM_ORDERS", "limit": 200},
                {"filterType": "PERCENT_PRICE", "multiplierUp": "1.0500",
                 "multiplierDown": "0.9500", "multiplierDecimal": "4"},
            ],
            "orderTypes": ["LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT",
                           "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET"],
            "timeInForce": ["GTC", "IOC", "FOK", "GTX"],
        })
        return element


class Api:
    """One futures API ("fapi" or "dapi") with its listed contracts."""

    def __init__(self, name, config):
        self.name = name
        self.contracts = [Contract(name, entry) for entry in config.get("symbols", [])]
        self.by_symbol = {contract.symbol: contract for contract in self.contracts}

    def exchange_info(self):
        info = {
            "timezone": "UTC",
            "serverTime": now_ms(),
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
        return {contract.symbol: [[row["fundingTime"], row["fundingRate"]]
                                  for row in contract.rows()]
                for contract in self.contracts}
