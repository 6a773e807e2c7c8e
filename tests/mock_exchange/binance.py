"""Binance's USD-M (/fapi/) and COIN-M (/dapi/) futures REST APIs as the mock
serves them: each API's exchange information and its funding histories. As
the venue at the root of the host, its 404 answers every GET path that no
other personality claims.

Configuration, the members "fapi" and "dapi" (see mock_exchange.py):
  {"fapi": {"recorded": FILE (optional: a contract list of recorded/, listed
                        first and served as recorded; its contracts have
                        no funding rows unless an entry of "symbols" names
                        them, whose other keys then give their history),
            "symbols": [CONTRACT, ...]},
   "dapi": {the same}}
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
             "underlyingType": "COIN" ("COMMODITY" for TRADIFI_PERPETUAL),
             "omitMembers": [MEMBER, ...] (left out of its list element)}

USD-M answers /fundingRate without a symbol with the rows of every contract
(see contracts.Api.select_every_symbol); COIN-M requires one. A fault rule
picks those pages of every symbol by "symbol": null with "endpoint":
"fundingRate".

Query values are percent-decoded as UTF-8. As Binance does, raw
bytes outside ASCII in a query are refused (HTTP 400, code -1100), and so is a
limit above 1000 (HTTP 400, with the odd body the exchange sends for it).
"""

import re
import urllib.parse

import personalities
from contracts import Api, recorded
from faults import Answer, VenueRequest, binance_limit_answer

ENDPOINT = re.compile(r"^/(fapi|dapi)/v1/(exchangeInfo|fundingRate)$")
MILLISECONDS = re.compile(r"^[0-9]{1,20}$")
LEGAL_RANGES = {"symbol": "^[A-Z0-9-_.]{1,20}$"}  # numbers otherwise
NOT_ASCII = re.compile(r"[^\x00-\x7f]")
DEFAULT_LIMIT = 100
MAX_LIMIT = 1000


class Binance:
    def __init__(self, fapi, dapi, clock):
        self.apis = {"fapi": Api("fapi", fapi, clock), "dapi": Api("dapi", dapi, clock)}
        # Not the {"code", "msg"} of every other error.
        self.limit_over_maximum = Answer.json(recorded("error_limit_over_1000.json"), 400)

    def history(self):
        return {name: api.history() for name, api in self.apis.items()}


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

    def select(self, start_time, end_time, limit, left_out=()):
        """The rows of the request's contract, or of every contract when it
        names none."""
        if self.contract is None:
            return self.listing.select_every_symbol(start_time, end_time, limit, left_out)
        return self.contract.select(start_time, end_time, limit)

    def normal_value(self):
        """The answer the real API would give, as a JSON value."""
        if self.endpoint == "exchangeInfo":
            return self.listing.exchange_info()
        return self.select(self.start_time, self.end_time, self.limit)

    def normal_answer(self):
        if self.endpoint == "exchangeInfo" or self.contract is None:
            return Answer.json(self.normal_value())
        return Answer(200, self.contract.select_encoded(self.start_time, self.end_time, self.limit))

    def without_symbols(self, symbols):
        """The normal page of every symbol without the rows of `symbols`."""
        return self.select(self.start_time, self.end_time, self.limit, symbols)

    # What faults.py asks of every venue's request.
    def elements(self, value):
        """The list of a normal answer's value that holds its elements."""
        return value["symbols"] if self.endpoint == "exchangeInfo" else value

    def rows_value(self, rows):
        return rows

    def oldest_rows(self):
        return self.select(0, None, self.limit)

    def latest_rows(self):
        return self.select(None, None, self.limit)

    def limit_answer(self):
        return binance_limit_answer()


def error(status, code, message):
    return Answer.json({"code": code, "msg": message}, status)


def answer(server, venue, call):
    """The answer to a GET of any path no other personality claims, faults
    applied."""
    endpoint = ENDPOINT.match(call.path)
    if not endpoint:
        return error(404, -5000, "Path %s, Method GET is invalid" % call.path)
    request = Request(call.number, venue.apis[endpoint[1]], endpoint[2])
    if request.endpoint == "fundingRate":
        invalid = read_funding_query(server, venue, request, call.query)
        if invalid:
            return invalid
    return server.decide(request)


def read_funding_query(server, venue, request, query):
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
            return venue.limit_over_maximum
        request.limit = int(parameters["limit"])
    symbol = parameters.get("symbol", "")
    if symbol:
        request.contract = request.listing.by_symbol.get(symbol)
        if request.contract is None:
            return error(400, -1121, "Invalid symbol.")
    elif request.api != "fapi":
        return error(400, -1102, "Mandatory parameter 'symbol' was not sent, was empty/null, "
                                 "or malformed.")
    request.start_time = int(parameters["startTime"]) if "startTime" in parameters else None
    request.end_time = int(parameters["endTime"]) if "endTime" in parameters else None
    request.page = server.next_page(request.api, symbol or None)
    return None


personalities.register(
    venue="binance", apis=("fapi", "dapi"), config_keys=("fapi", "dapi"),
    claims=(("GET", ""),), start=Binance, answer=answer, history=Binance.history,
    limit_answer=binance_limit_answer)
