// End to end: a failure of one symbol's own (an answer of the venue about
// that symbol's history that is no limit and no server failure: an error
// about the request, a page that cannot be read) is reported, and the API's
// fetch goes on with the next symbol, until three such symbols in a row stop
// it. A failure of the venue's (its limit, a server failure) or of the store
// stops the API at once. Either way the next API is fetched, and the status
// says that a failure was reported. What a failed symbol keeps: in a backfill
// its committed pages, in an update only what was stored before the run.
// After a symbol's own failure the next request, whichever API sends it,
// waits the venue's page pause.

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"
#include "support/venue_answers.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;

/// The contracts of one API as the mock holds them and the tool asks for them.
struct api_ref {
  std::string history;  // the mock's history of them
  std::string requests; // their requests' api, as expected_request names it
};

/// The API fetched after the one under test, with its one contract.
struct next_api {
  api_ref api;
  std::string symbol;
  std::vector<expected_request> lists; // the requests before the contract's page
  std::string list_line;               // the log line that starts it
};

/// A venue's run in this table: the API under test lists four symbols,
/// fetched in this order, then the next API runs (none after Hyperliquid,
/// the last venue). The mock's pages hold `page_rows` rows.
struct venue_run {
  std::vector<std::string> exchanges;
  std::string name; // of the API under test, as the progress line names it
  api_ref api;
  std::vector<std::string> symbols;
  std::int64_t interval;
  std::size_t page_rows;
  std::vector<expected_request> lists;
  /// The mock's listing of `count` rows of `symbol`, the first at `first_ms`.
  json (*entry)(const std::string &symbol, std::int64_t first_ms, std::size_t count);
  /// The mock's configuration with the API's `listed` contracts and the next one.
  json (*config)(const std::vector<json> &listed, const json &next);
  std::optional<next_api> next;
  std::string fetch;                    // where the venue's fetch reports
  std::string insert;                   // where it reports a row it cannot store
  std::chrono::milliseconds page_pause; // after a page, and after a failed one
};

bool pages_forward(const venue_run &venue) {
  return venue.api.requests == "hyperliquid";
}

const std::string DATABASE_INSERT = "zolvan::fetcher::Database::insert_funding()";
const std::string BINANCE_FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string OKX_FETCH = "zolvan::fetcher::okx::fetch_fundings()";
const std::string BYBIT_FETCH = "zolvan::fetcher::bybit::fetch_fundings()";
const std::string HYPERLIQUID_FETCH = "zolvan::fetcher::hyperliquid::fetch_fundings()";
const std::string GATE_FETCH = "zolvan::fetcher::gate::fetch_fundings()";
const std::string BITGET_FETCH = "zolvan::fetcher::bitget::fetch_fundings()";

// Bybit's linear contract after the failing API of OKX and of Bybit.
const api_ref BYBIT_LINEAR{"bybit", "bybit-linear"};
const std::vector<expected_request> BYBIT_LINEAR_LISTS{
    {"bybit-linear", ""}, {"bybit-linear", "", NOW, "first%3DBTCUSDT%26last%3DBTCUSDT"}};

const venue_run BINANCE{
    {"binance"},
    "binance COIN-M",
    {"dapi", "dapi"},
    {"ADAUSD_PERP", "BTCUSD_PERP", "DOTUSD_PERP", "ETHUSD_PERP"},
    FUNDING_INTERVAL_MS,
    PAGE_ROWS,
    {{"dapi", ""}},
    [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
      return perpetual(symbol, first_ms, count);
    },
    [](const std::vector<json> &listed, const json &next) { return mock_config(listed, {next}); },
    next_api{{"fapi", "fapi"},
             "BTCUSDT",
             {{"fapi", ""}},
             "Fetching USD-M symbols list from Binance API endpoint..."},
    BINANCE_FETCH,
    BINANCE_FETCH + "::insert_funding",
    1000ms};

// Hourly swaps: two pages of them stay within the days OKX serves.
const venue_run OKX{{"okx", "bybit"},
                    "okx swaps",
                    {"okx", "okx"},
                    {"ADA-USDT-SWAP", "BTC-USDT-SWAP", "DOT-USDT-SWAP", "ETH-USDT-SWAP"},
                    HOUR_MS,
                    400,
                    {{"okx", ""}},
                    [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
                      auto swap = okx_swap(symbol, first_ms, count);
                      swap["intervalHours"] = 1;
                      return swap;
                    },
                    [](const std::vector<json> &listed, const json &next) {
                      return with_venues(mock_config({}, {}), listed, {}, {next});
                    },
                    // Bybit's inverse list is empty: one request.
                    next_api{BYBIT_LINEAR,
                             "BTCUSDT",
                             {{"bybit-inverse", ""}, BYBIT_LINEAR_LISTS[0], BYBIT_LINEAR_LISTS[1]},
                             "Fetching Bybit inverse contracts list from Bybit API endpoint..."},
                    OKX_FETCH,
                    OKX_FETCH + "::insert_funding",
                    400ms};

const venue_run BYBIT{
    {"bybit"},
    "bybit inverse",
    {"bybit", "bybit-inverse"},
    {"ADAUSD", "BTCUSD", "DOTUSD", "ETHUSD"},
    FUNDING_INTERVAL_MS,
    200,
    {{"bybit-inverse", ""}, {"bybit-inverse", "", NOW, "first%3DADAUSD%26last%3DETHUSD"}},
    [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
      return bybit_perpetual(symbol, first_ms, count);
    },
    [](const std::vector<json> &listed, const json &next) {
      return with_venues(mock_config({}, {}), {}, listed, {next});
    },
    next_api{BYBIT_LINEAR, "BTCUSDT", BYBIT_LINEAR_LISTS,
             "Fetching Bybit linear contracts list from Bybit API endpoint..."},
    BYBIT_FETCH,
    BYBIT_FETCH + "::insert_funding",
    100ms};

// Hourly contracts, as OKX's: two pages of them stay within Gate's depth.
// The BTC-settled contract follows.
const venue_run GATE{
    {"gate"},
    "gate usdt",
    {"gate", "gate-usdt"},
    {"ADA_USDT", "BTC_USDT", "DOT_USDT", "ETH_USDT"},
    HOUR_MS,
    1000,
    {{"gate-usdt", ""}, {"gate-usdt", "", NOW, "1000"}},
    [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
      auto contract = gate_contract(symbol, first_ms, count);
      contract["intervalHours"] = 1;
      return contract;
    },
    [](const std::vector<json> &listed, const json &next) {
      return with_gate(
          mock_config({}, {}), listed,
          {gate_contract(next.at("symbol"), next.at("firstFundingTime"), next.at("count"))});
    },
    next_api{{"gate", "gate-btc"},
             "BTC_USD",
             {{"gate-btc", ""}, {"gate-btc", "", NOW, "1000"}},
             "Fetching Gate btc contracts list from Gate API endpoint..."},
    GATE_FETCH,
    GATE_FETCH + "::insert_funding",
    100ms};

// Coin-M, after an empty USDT-M list; USDC-M follows.
const venue_run BITGET{
    {"bitget"},
    "bitget COIN-FUTURES",
    {"bitget", "bitget-COIN-FUTURES"},
    {"ADAUSD", "BTCUSD", "DOTUSD", "ETHUSD"},
    FUNDING_INTERVAL_MS,
    100,
    {bitget_request("USDT-FUTURES"), bitget_request("COIN-FUTURES")},
    [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
      return bitget_perpetual(symbol, first_ms, count);
    },
    [](const std::vector<json> &listed, const json &next) {
      return with_bitget(mock_config({}, {}), {}, listed, {next});
    },
    next_api{{"bitget", "bitget-USDC-FUTURES"},
             "BTCPERP",
             {bitget_request("USDC-FUTURES")},
             "Fetching Bitget USDC-FUTURES contracts list from Bitget API endpoint..."},
    BITGET_FETCH,
    BITGET_FETCH + "::insert_funding",
    100ms};

// Pages of five rows: the tool pages on until the window's end whatever a
// page holds, and a short page keeps its pause after each request short.
const venue_run HYPERLIQUID{
    {"hyperliquid"},
    "hyperliquid perpetuals",
    {"hyperliquid", "hyperliquid"},
    {"ADA", "BTC", "DOT", "ETH"},
    HOUR_MS,
    5,
    {},
    [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
      return hyperliquid_coin(symbol, first_ms, count);
    },
    [](const std::vector<json> &listed, const json &) {
      auto config = with_hyperliquid(mock_config({}, {}), listed);
      config["hyperliquid"]["pageSize"] = 5;
      return config;
    },
    std::nullopt,
    HYPERLIQUID_FETCH,
    HYPERLIQUID_FETCH + "::insert_funding",
    // Its weight rule: a request without rows.
    2000ms};

enum class fetch_kind {
  backfill, // a period start and end
  update,   // no period bounds: from the latest stored funding on
};

/// What a contract holds after the run.
enum class kept {
  all,        // its whole history
  first_page, // the page committed before its failure
  earlier,    // what the store held before the run: its oldest row in an update
};

struct symbol_failure_case {
  const char *name;
  const venue_run *venue;
  fetch_kind kind;
  std::vector<json> faults;
  /// The requests for each symbol's pages: a symbol asked twice has a
  /// history of two pages, every other one of three rows.
  std::vector<std::size_t> pages;
  std::vector<kept> stored;
  std::vector<exception_report> reports; // as the console prints them
  bool stopped = false;                  // after three failed symbols in a row
  std::string refused = "";              // the store refuses this symbol's rows
  std::string unstored = "";             // of which an update finds nothing stored
  kept next = kept::all;                 // its one symbol failing makes the last report
};

void PrintTo(const symbol_failure_case &c, std::ostream *out) {
  *out << c.name;
}

/// The rows the store should hold for `symbol` of `api` after a fetch of the
/// window [from_ms, until_ms].
std::vector<stored_funding>
fundings(const mock_exchange &mock, const api_ref &api, const std::string &symbol,
         std::int64_t from_ms, std::int64_t until_ms = std::numeric_limits<std::int64_t>::max()) {
  return expected_fundings(mock, api.history, symbol, from_ms, until_ms);
}

/// An update's window ends at the run's present: should the hour turn during
/// the run, Hyperliquid would be asked once more for the hour just begun.
void clear_of_the_hour_turn() {
  constexpr std::int64_t RUN_MS = 30'000;
  const auto to_next_hour = HOUR_MS - now_ms() % HOUR_MS;
  if (to_next_hour < RUN_MS) std::this_thread::sleep_for(std::chrono::milliseconds(to_next_hour));
}

class SymbolFailure : public ::testing::TestWithParam<symbol_failure_case> {};

TEST_P(SymbolFailure, StaysWithItsSymbolUnlessTheVenueOrTheStoreFails) {
  const auto &c = GetParam();
  const auto &venue = *c.venue;
  const bool forward = pages_forward(venue);
  const bool update = c.kind == fetch_kind::update;
  if (forward && update) clear_of_the_hour_turn();

  // Every history ends by the period's end. Backward pagers stop at the
  // period's start, where every history of theirs starts; Hyperliquid's
  // pager stops at a row within the hour before the end.
  const auto end = now_ms() / venue.interval * venue.interval;
  const auto start = end - static_cast<std::int64_t>(venue.page_rows + 10) * venue.interval;
  std::vector<json> listed;
  for (std::size_t i = 0; i < venue.symbols.size(); ++i) {
    const std::size_t count = c.pages[i] == 2 ? venue.page_rows + 3 : 3;
    const auto first =
        forward ? end - static_cast<std::int64_t>(count - 1) * venue.interval : start;
    listed.push_back(venue.entry(venue.symbols[i], first, count));
  }
  auto config = venue.config(listed, venue.next ? perpetual(venue.next->symbol, start, 3) : json());
  config["faults"] = c.faults;
  const mock_exchange mock(config);

  // An update finds each contract's oldest row stored.
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  std::vector<std::vector<stored_funding>> earlier(venue.symbols.size());
  std::vector<stored_funding> next_earlier;
  {
    sqlite_file store(db);
    store.create_fundings_table();
    const auto oldest = [&](const api_ref &api, const std::string &symbol) {
      if (!update || symbol == c.unstored) return std::vector<stored_funding>{};
      const auto first = mock.history(api.history).at(symbol).front().funding_time;
      auto rows = fundings(mock, api, symbol, 0, first);
      for (const auto &row : rows)
        store.insert_funding(row.exchange, row.symbol, row.ts, row.rate);
      return rows;
    };
    for (std::size_t i = 0; i < venue.symbols.size(); ++i)
      earlier[i] = oldest(venue.api, venue.symbols[i]);
    if (venue.next) next_earlier = oldest(venue.next->api, venue.next->symbol);
    if (!c.refused.empty())
      store.execute("CREATE TRIGGER refuse BEFORE INSERT ON fundings WHEN NEW.symbol = '" +
                    c.refused + "' BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END");
  }

  auto args = fetch_args(db, {"ada", "btc", "dot", "eth"},
                         update ? fetch_period{} : fetch_period{start, end}, venue.exchanges);
  const auto before = now_ms();
  const auto run = mock.run_dozozur(args);
  const auto after = now_ms();
  EXPECT_EQ(run.status, 1) << run.out;

  EXPECT_EQ(reports_in(run.out), c.reports) << run.out;
  const auto messages = log_messages(run.out);
  std::vector<std::string> stops;
  std::copy_if(messages.begin(), messages.end(), std::back_inserter(stops),
               [](const std::string &message) { return message.starts_with("Stopping "); });
  EXPECT_EQ(stops, c.stopped ? std::vector<std::string>{"Stopping " + venue.name +
                                                        " after 3 symbols failed in a row"}
                             : std::vector<std::string>{})
      << run.out;
  // The API stops after its last report, and the next one begins after it.
  const auto reports = find_reports(run.out);
  const auto api_reports = c.reports.size() - (c.next == kept::earlier ? 1 : 0);
  ASSERT_EQ(reports.size(), c.reports.size()) << run.out;
  const auto last_report_end = reports.at(api_reports - 1).end;
  if (c.stopped) {
    EXPECT_GT(run.out.find("Stopping "), last_report_end) << run.out;
  }
  if (venue.next) {
    const auto next_list = run.out.find(venue.next->list_line);
    EXPECT_GT(next_list, last_report_end) << run.out;
    if (api_reports < reports.size()) {
      EXPECT_LT(next_list, reports[api_reports].begin) << run.out;
    }
  }

  std::vector<std::vector<stored_funding>> stored;
  const auto kept_rows = [&](kept what, const api_ref &api, const std::string &symbol,
                             const std::vector<stored_funding> &before_run) {
    if (what == kept::earlier) return before_run;
    if (what == kept::all) return fundings(mock, api, symbol, 0);
    const auto history = mock.history(api.history).at(symbol);
    return forward ? fundings(mock, api, symbol, 0, history.at(venue.page_rows - 1).funding_time)
                   : fundings(mock, api, symbol,
                              history.at(history.size() - venue.page_rows).funding_time);
  };
  for (std::size_t i = 0; i < venue.symbols.size(); ++i)
    stored.push_back(kept_rows(c.stored[i], venue.api, venue.symbols[i], earlier[i]));
  if (venue.next)
    stored.push_back(kept_rows(c.next, venue.next->api, venue.next->symbol, next_earlier));
  EXPECT_EQ(stored_fundings(db), concatenated_sorted(stored));

  // Every request, in order: a page after the first asks past the oldest
  // (Hyperliquid: the newest) row of the page before.
  const auto requests = in_venue_order(mock.requests());
  if (forward) {
    const auto bodies = mock.posted_bodies();
    // An update's end, the run's present, as the request carries it.
    const auto end_sent = [&](std::size_t at) {
      if (!update) return end;
      const auto sent =
          at < bodies.size() ? json::parse(bodies[at]).value("endTime", std::int64_t{-1}) : -1;
      EXPECT_GE(sent, before);
      EXPECT_LE(sent, after);
      return sent;
    };
    std::vector<std::string> expected{hyperliquid_meta_body()};
    for (std::size_t i = 0; i < venue.symbols.size(); ++i) {
      const auto &symbol = venue.symbols[i];
      const auto history = mock.history(venue.api.history).at(symbol);
      const auto from = update ? history.front().funding_time : start;
      const auto until = c.pages[i] > 0 ? end_sent(expected.size()) : end;
      if (c.pages[i] > 0) expected.push_back(hyperliquid_funding_body(symbol, from, until));
      if (c.pages[i] > 1)
        expected.push_back(hyperliquid_funding_body(
            symbol, history.at(venue.page_rows - 1).funding_time + 1, until));
    }
    EXPECT_EQ(bodies, expected);
    EXPECT_EQ(targets(requests), std::vector<std::string>(expected.size(), "/info"));
  } else {
    // OKX asks for the rows before its "after": one past the end. Bitget's
    // requests name the page's number alone.
    const auto page_end = [&](const std::string &api) {
      return update ? NOW : api == "okx" ? end + 1 : end;
    };
    // Gate's pages also ask from the window's start: the period's, or the
    // latest stored funding, the oldest of the history.
    const auto page_start = [&](const std::vector<mock_funding> &history) {
      return update ? history.front().funding_time : start;
    };
    auto expected = venue.lists;
    for (std::size_t i = 0; i < venue.symbols.size(); ++i) {
      const auto &symbol = venue.symbols[i];
      const auto history = mock.history(venue.api.history).at(symbol);
      if (c.pages[i] > 0)
        expected.push_back(
            {venue.api.requests, symbol, page_end(venue.api.requests), "", page_start(history), 1});
      if (c.pages[i] > 1)
        expected.push_back({venue.api.requests, symbol,
                            history.at(history.size() - venue.page_rows).funding_time, "",
                            page_start(history), 2});
    }
    // Every venue but Hyperliquid is followed by a next API here.
    const auto &next = venue.next.value();
    expected.insert(expected.end(), next.lists.begin(), next.lists.end());
    expected.push_back({next.api.requests, next.symbol, page_end(next.api.requests), "",
                        page_start(mock.history(next.api.history).at(next.symbol))});
    EXPECT_EQ(targets(requests), expected_targets(expected, requests, before, after));
  }
}

const std::string INVALID_SYMBOL_BODY = R"({"code":-1121,"msg":"Invalid symbol."})";
const std::string REFUSED = "refused by a trigger";

// A page whose row is another symbol's.
const json BITGET_BAD_PAGE = {
    {"code", "00000"},
    {"data", {{{"symbol", "ETHUSD"}, {"fundingRate", "0.1"}, {"fundingTime", "1700000000000"}}}}};
const json BITGET_RELEASE_PAGE = {
    {"code", "40808"}, {"data", nullptr}, {"msg", ""}, {"requestTime", 1790358274804}};
const std::string BITGET_TOO_MANY_REQUESTS_BODY = R"({"code":"429","msg":"Too Many Requests"})";

// A page whose row has its time in the wrong form.
const json OKX_BAD_PAGE = {
    {"code", "0"}, {"data", {{{"fundingTime", "17e11"}, {"realizedRate", "0.0001"}}}}, {"msg", ""}};

const std::string BYBIT_TOO_MANY_VISITS = "bybit_error_10006_too_many_visits_2023.json";
const std::string BYBIT_TOO_MANY_VISITS_BODY =
    R"({"retCode":10006,"retMsg":"Too many visits","result":{},"retExtInfo":{},)"
    R"("time":1693924869139})";
// A page whose row lacks its time.
const json BYBIT_BAD_PAGE = {{"result", {{"list", {{{"fundingRate", "0.0001"}}}}}}, {"retCode", 0}};

const std::string HYPERLIQUID_UNKNOWN_COIN = "hyperliquid_error_500_unknown_coin_unverified.txt";
const std::string HYPERLIQUID_UNPROCESSABLE = "hyperliquid_error_422_unknown_type.txt";
// A page whose row has its time as a string.
const json HYPERLIQUID_BAD_PAGE =
    json::array({{{"coin", "BTC"}, {"fundingRate", "0.0001"}, {"time", "1700000000000"}}});

// A page whose row has its time as a string.
const json GATE_BAD_PAGE = json::array({{{"r", "0.0001"}, {"t", "1700000000"}}});

exception_report error_label(const std::string &label, const std::string &body) {
  return {"Gate API endpoint returned error label " + label, body, {GATE_FETCH, GATE_FETCH}};
}

exception_report error_code(const std::string &venue, const std::string &code,
                            const std::string &body, const std::string &fetch) {
  return {venue + " API endpoint returned error code " + code, body, {fetch, fetch}};
}

exception_report invalid(const std::string &venue, const std::string &field,
                         const std::string &body, const std::string &fetch) {
  return {venue + " API endpoint returned invalid response: missing or invalid '" + field +
              "' field",
          body,
          {fetch, fetch}};
}

exception_report http_status(int status, const std::string &body) {
  return {"Hyperliquid API endpoint returned HTTP status " + std::to_string(status),
          body,
          {HYPERLIQUID_FETCH, HYPERLIQUID_FETCH}};
}

exception_report refused(const venue_run &venue) {
  return {REFUSED, "", {DATABASE_INSERT, venue.insert, venue.fetch}};
}

std::vector<exception_report> thrice(const exception_report &report) {
  return {report, report, report};
}

/// A fault of the mock (see faults.py): its kind, then its selectors and
/// settings.
json rule(const char *kind, json selectors) {
  selectors["kind"] = kind;
  return selectors;
}

json recorded(json selectors, const std::string &file, int status = 200) {
  selectors.update({{"file", file}, {"status", status}});
  return rule("recorded", std::move(selectors));
}

/// An answer of the test's choosing.
json page_of(json selectors, const json &value, int status = 200) {
  selectors.update({{"value", value}, {"status", status}});
  return rule("not_array", std::move(selectors));
}

using enum fetch_kind;
using enum kept;

// In each venue's rows, the second symbol fails, or the first three do.
const std::vector<kept> SECOND_FAILS{all, earlier, all, all};
const std::vector<kept> SECOND_KEEPS_ITS_FIRST_PAGE{all, first_page, all, all};
const std::vector<kept> NONE_STORED{earlier, earlier, earlier, earlier};
const std::vector<kept> STOPPED_AT_THE_SECOND{all, earlier, earlier, earlier};
const std::vector<std::size_t> EACH_ONCE{1, 1, 1, 1};
const std::vector<std::size_t> SECOND_TWICE{1, 2, 1, 1};
const std::vector<std::size_t> FIRST_THREE{1, 1, 1, 0};
const std::vector<std::size_t> FIRST_TWO{1, 1, 0, 0};

const symbol_failure_case CASES[] = {
    // An unknown symbol: HTTP 400 with Binance's code -1121.
    {"BinanceErrorAboutASymbol",
     &BINANCE,
     backfill,
     {page_of({{"symbol", "BTCUSD_PERP"}}, json::parse(INVALID_SYMBOL_BODY), 400)},
     EACH_ONCE,
     SECOND_FAILS,
     {{NO_FUNDINGS, INVALID_SYMBOL_BODY, {BINANCE_FETCH, BINANCE_FETCH}}}},
    {"BinanceBadRowInABackfill",
     &BINANCE,
     backfill,
     {rule("bad_element",
           {{"symbol", "BTCUSD_PERP"}, {"page", 2}, {"member", "fundingRate"}, {"value", 0.0001}})},
     SECOND_TWICE,
     SECOND_KEEPS_ITS_FIRST_PAGE,
     {{TYPE_NOT_STRING, "", {BINANCE.insert, BINANCE_FETCH}}}},
    {"BinanceBadRowInAnUpdate",
     &BINANCE,
     update,
     {rule("bad_element",
           {{"symbol", "BTCUSD_PERP"}, {"page", 2}, {"member", "fundingRate"}, {"value", 0.0001}})},
     SECOND_TWICE,
     SECOND_FAILS,
     {{TYPE_NOT_STRING, "", {BINANCE.insert, BINANCE_FETCH}}}},
    {"BinanceThreeInARow",
     &BINANCE,
     backfill,
     {rule("bad_element", {{"api", "dapi"},
                           {"endpoint", "fundingRate"},
                           {"member", "fundingTime"},
                           {"remove", true}})},
     FIRST_THREE,
     NONE_STORED,
     thrice({"[json.exception.out_of_range.403] key 'fundingTime' not found",
             "",
             {BINANCE.insert, BINANCE_FETCH}}),
     true},
    {"BinanceRateLimit",
     &BINANCE,
     backfill,
     {rule("too_many_requests", {{"symbol", "BTCUSD_PERP"}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {{NO_FUNDINGS, TOO_MANY_REQUESTS_BODY, {BINANCE_FETCH, BINANCE_FETCH}}}},
    {"BinanceServerError",
     &BINANCE,
     backfill,
     {rule("html_error", {{"symbol", "BTCUSD_PERP"}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {{not_json_message('<'), HTML_BODY, {BINANCE_FETCH, BINANCE_FETCH}}}},
    {"BinanceStoreRefusesASymbol",
     &BINANCE,
     backfill,
     {},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {refused(BINANCE)},
     false,
     "BTCUSD_PERP"},

    {"OkxErrorAboutASymbol",
     &OKX,
     backfill,
     {recorded({{"symbol", "BTC-USDT-SWAP"}}, OKX_UNKNOWN_INSTRUMENT)},
     EACH_ONCE,
     SECOND_FAILS,
     {error_code("OKX", "51001", OKX_UNKNOWN_INSTRUMENT_BODY, OKX_FETCH)}},
    {"OkxBadRowInABackfill",
     &OKX,
     backfill,
     {page_of({{"symbol", "BTC-USDT-SWAP"}, {"page", 2}}, OKX_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_KEEPS_ITS_FIRST_PAGE,
     {invalid("OKX", "fundingTime", OKX_BAD_PAGE.dump(), OKX_FETCH)}},
    {"OkxBadRowInAnUpdate",
     &OKX,
     update,
     {page_of({{"symbol", "BTC-USDT-SWAP"}, {"page", 2}}, OKX_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_FAILS,
     {invalid("OKX", "fundingTime", OKX_BAD_PAGE.dump(), OKX_FETCH)}},
    {"OkxThreeInARow",
     &OKX,
     backfill,
     {recorded({{"api", "okx"}, {"endpoint", "funding-rate-history"}}, OKX_UNKNOWN_INSTRUMENT)},
     FIRST_THREE,
     NONE_STORED,
     thrice(error_code("OKX", "51001", OKX_UNKNOWN_INSTRUMENT_BODY, OKX_FETCH)),
     true},
    {"OkxRateLimit",
     &OKX,
     backfill,
     {rule("too_many_requests", {{"symbol", "BTC-USDT-SWAP"}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {error_code("OKX", "50011", OKX_TOO_MANY_REQUESTS_BODY, OKX_FETCH)}},
    {"OkxServerError",
     &OKX,
     backfill,
     {rule("not_json",
           {{"symbol", "BTC-USDT-SWAP"}, {"status", 503}, {"body", "Service Unavailable"}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {{not_json_message('S'), "Service Unavailable", {OKX_FETCH, OKX_FETCH}}}},
    {"OkxStoreRefusesASymbol",
     &OKX,
     backfill,
     {},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {refused(OKX)},
     false,
     "BTC-USDT-SWAP"},

    {"BybitErrorAboutASymbol",
     &BYBIT,
     backfill,
     {recorded({{"symbol", "BTCUSD"}}, BYBIT_SYMBOL_INVALID)},
     EACH_ONCE,
     SECOND_FAILS,
     {error_code("Bybit", "10001", BYBIT_SYMBOL_INVALID_BODY, BYBIT_FETCH)}},
    {"BybitBadRowInABackfill",
     &BYBIT,
     backfill,
     {page_of({{"symbol", "BTCUSD"}, {"page", 2}}, BYBIT_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_KEEPS_ITS_FIRST_PAGE,
     {invalid("Bybit", "fundingRateTimestamp", BYBIT_BAD_PAGE.dump(), BYBIT_FETCH)}},
    {"BybitBadRowInAnUpdate",
     &BYBIT,
     update,
     {page_of({{"symbol", "BTCUSD"}, {"page", 2}}, BYBIT_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_FAILS,
     {invalid("Bybit", "fundingRateTimestamp", BYBIT_BAD_PAGE.dump(), BYBIT_FETCH)}},
    {"BybitThreeInARow",
     &BYBIT,
     backfill,
     {recorded({{"category", "inverse"}, {"endpoint", "funding-history"}}, BYBIT_SYMBOL_INVALID)},
     FIRST_THREE,
     NONE_STORED,
     thrice(error_code("Bybit", "10001", BYBIT_SYMBOL_INVALID_BODY, BYBIT_FETCH)),
     true},
    // Bybit's per-second limit comes with HTTP 200: its code tells.
    {"BybitRateLimit",
     &BYBIT,
     backfill,
     {recorded({{"symbol", "BTCUSD"}}, BYBIT_TOO_MANY_VISITS)},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {error_code("Bybit", "10006", BYBIT_TOO_MANY_VISITS_BODY, BYBIT_FETCH)}},
    {"BybitServerError",
     &BYBIT,
     backfill,
     {rule("empty_body", {{"symbol", "BTCUSD"}, {"status", 500}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {{"Bybit API endpoint returned empty response", "", {BYBIT_FETCH}}}},
    {"BybitStoreRefusesASymbol",
     &BYBIT,
     backfill,
     {},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {refused(BYBIT)},
     false,
     "BTCUSD"},
    // A symbol that completes between failures starts the count again.
    {"BybitCompletedSymbolStartsTheCountAgain",
     &BYBIT,
     backfill,
     {recorded({{"symbol", "ADAUSD"}}, BYBIT_SYMBOL_INVALID),
      recorded({{"symbol", "DOTUSD"}}, BYBIT_SYMBOL_INVALID),
      recorded({{"symbol", "ETHUSD"}}, BYBIT_SYMBOL_INVALID)},
     EACH_ONCE,
     {earlier, all, earlier, earlier},
     thrice(error_code("Bybit", "10001", BYBIT_SYMBOL_INVALID_BODY, BYBIT_FETCH))},
    // One an update does not ask for (nothing stored) leaves the count as it is.
    {"BybitSymbolNotAskedKeepsTheCount",
     &BYBIT,
     update,
     {recorded({{"symbol", "ADAUSD"}}, BYBIT_SYMBOL_INVALID),
      recorded({{"symbol", "DOTUSD"}}, BYBIT_SYMBOL_INVALID),
      recorded({{"symbol", "ETHUSD"}}, BYBIT_SYMBOL_INVALID)},
     {1, 0, 1, 1},
     NONE_STORED,
     thrice(error_code("Bybit", "10001", BYBIT_SYMBOL_INVALID_BODY, BYBIT_FETCH)),
     true,
     "",
     "BTCUSD"},
    // Each API counts its own.
    {"BybitEachApiCountsItsOwn",
     &BYBIT,
     backfill,
     {recorded({{"symbol", "DOTUSD"}}, BYBIT_SYMBOL_INVALID),
      recorded({{"symbol", "ETHUSD"}}, BYBIT_SYMBOL_INVALID),
      recorded({{"symbol", "BTCUSDT"}}, BYBIT_SYMBOL_INVALID)},
     EACH_ONCE,
     {all, all, earlier, earlier},
     thrice(error_code("Bybit", "10001", BYBIT_SYMBOL_INVALID_BODY, BYBIT_FETCH)),
     false,
     "",
     "",
     earlier},

    // A contract Gate does not know: HTTP 400 and its label.
    {"GateErrorAboutASymbol",
     &GATE,
     backfill,
     {recorded({{"symbol", "BTC_USDT"}}, GATE_CONTRACT_NOT_FOUND, 400)},
     EACH_ONCE,
     SECOND_FAILS,
     {error_label("CONTRACT_NOT_FOUND", GATE_CONTRACT_NOT_FOUND_BODY)}},
    {"GateBadRowInABackfill",
     &GATE,
     backfill,
     {page_of({{"symbol", "BTC_USDT"}, {"page", 2}}, GATE_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_KEEPS_ITS_FIRST_PAGE,
     {invalid("Gate", "t", GATE_BAD_PAGE.dump(), GATE_FETCH)}},
    {"GateBadRowInAnUpdate",
     &GATE,
     update,
     {page_of({{"symbol", "BTC_USDT"}, {"page", 2}}, GATE_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_FAILS,
     {invalid("Gate", "t", GATE_BAD_PAGE.dump(), GATE_FETCH)}},
    {"GateThreeInARow",
     &GATE,
     backfill,
     {recorded({{"category", "usdt"}, {"endpoint", "funding_rate"}}, GATE_CONTRACT_NOT_FOUND, 400)},
     FIRST_THREE,
     NONE_STORED,
     thrice(error_label("CONTRACT_NOT_FOUND", GATE_CONTRACT_NOT_FOUND_BODY)),
     true},
    {"GateRateLimit",
     &GATE,
     backfill,
     {rule("too_many_requests", {{"symbol", "BTC_USDT"}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {error_label("TOO_MANY_REQUESTS", GATE_TOO_MANY_REQUESTS_BODY)}},
    // A server failure without a label is still Gate's refusal.
    {"GateServerError",
     &GATE,
     backfill,
     {rule("html_error", {{"symbol", "BTC_USDT"}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {invalid("Gate", "label", HTML_BODY, GATE_FETCH)}},
    {"GateStoreRefusesASymbol",
     &GATE,
     backfill,
     {},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {refused(GATE)},
     false,
     "BTC_USDT"},

    // An unknown symbol: HTTP 400 with Bitget's code.
    {"BitgetErrorAboutASymbol",
     &BITGET,
     backfill,
     {recorded({{"symbol", "BTCUSD"}}, BITGET_UNKNOWN_SYMBOL, 400)},
     EACH_ONCE,
     SECOND_FAILS,
     {error_code("Bitget", "40034", BITGET_UNKNOWN_SYMBOL_BODY, BITGET_FETCH)}},
    {"BitgetRowOfAnotherSymbolInABackfill",
     &BITGET,
     backfill,
     {page_of({{"symbol", "BTCUSD"}, {"page", 2}}, BITGET_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_KEEPS_ITS_FIRST_PAGE,
     {invalid("Bitget", "symbol", BITGET_BAD_PAGE.dump(), BITGET_FETCH)}},
    {"BitgetRowOfAnotherSymbolInAnUpdate",
     &BITGET,
     update,
     {page_of({{"symbol", "BTCUSD"}, {"page", 2}}, BITGET_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_FAILS,
     {invalid("Bitget", "symbol", BITGET_BAD_PAGE.dump(), BITGET_FETCH)}},
    {"BitgetThreeInARow",
     &BITGET,
     backfill,
     {recorded({{"category", "COIN-FUTURES"}, {"endpoint", "history-fund-rate"}},
               BITGET_UNKNOWN_SYMBOL, 400)},
     FIRST_THREE,
     NONE_STORED,
     thrice(error_code("Bitget", "40034", BITGET_UNKNOWN_SYMBOL_BODY, BITGET_FETCH)),
     true},
    {"BitgetRateLimit",
     &BITGET,
     backfill,
     {rule("too_many_requests", {{"symbol", "BTCUSD"}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {error_code("Bitget", "429", BITGET_TOO_MANY_REQUESTS_BODY, BITGET_FETCH)}},
    // A release code with HTTP 200 is the venue's refusal too.
    {"BitgetReleaseCode",
     &BITGET,
     backfill,
     {page_of({{"symbol", "BTCUSD"}}, BITGET_RELEASE_PAGE)},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {error_code("Bitget", "40808", BITGET_RELEASE_PAGE.dump(), BITGET_FETCH)}},
    {"BitgetStoreRefusesASymbol",
     &BITGET,
     backfill,
     {},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {refused(BITGET)},
     false,
     "BTCUSD"},

    // A coin without funding: HTTP 500 with the body null.
    {"HyperliquidErrorAboutASymbol",
     &HYPERLIQUID,
     backfill,
     {recorded({{"symbol", "BTC"}}, HYPERLIQUID_UNKNOWN_COIN, 500)},
     EACH_ONCE,
     SECOND_FAILS,
     {http_status(500, "null")}},
    {"HyperliquidBadRowInABackfill",
     &HYPERLIQUID,
     backfill,
     {page_of({{"symbol", "BTC"}, {"page", 2}}, HYPERLIQUID_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_KEEPS_ITS_FIRST_PAGE,
     {invalid("Hyperliquid", "time", HYPERLIQUID_BAD_PAGE.dump(), HYPERLIQUID_FETCH)}},
    {"HyperliquidBadRowInAnUpdate",
     &HYPERLIQUID,
     update,
     {page_of({{"symbol", "BTC"}, {"page", 2}}, HYPERLIQUID_BAD_PAGE)},
     SECOND_TWICE,
     SECOND_FAILS,
     {invalid("Hyperliquid", "time", HYPERLIQUID_BAD_PAGE.dump(), HYPERLIQUID_FETCH)}},
    {"HyperliquidThreeInARow",
     &HYPERLIQUID,
     backfill,
     {recorded({{"endpoint", "fundingHistory"}}, HYPERLIQUID_UNPROCESSABLE, 422)},
     FIRST_THREE,
     NONE_STORED,
     thrice(http_status(422, "Failed to deserialize the JSON body into the target type")),
     true},
    {"HyperliquidRateLimit",
     &HYPERLIQUID,
     backfill,
     {rule("too_many_requests", {{"symbol", "BTC"}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {http_status(429, "")}},
    {"HyperliquidServerError",
     &HYPERLIQUID,
     backfill,
     {rule("html_error", {{"symbol", "BTC"}})},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {http_status(502, HTML_BODY)}},
    {"HyperliquidStoreRefusesASymbol",
     &HYPERLIQUID,
     backfill,
     {},
     FIRST_TWO,
     STOPPED_AT_THE_SECOND,
     {refused(HYPERLIQUID)},
     false,
     "BTC"},
};

INSTANTIATE_TEST_SUITE_P(Fetch, SymbolFailure, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

/// A run whose first symbols fail on their own, each at its first request.
struct failure_pause_case {
  const char *name;
  const venue_run *venue;
  fetch_kind kind;
  std::size_t listed;  // the venue's first symbols, of three rows each
  std::size_t failing; // the first of them
  std::vector<json> faults;
  std::string message; // of each failure's report
};

void PrintTo(const failure_pause_case &c, std::ostream *out) {
  *out << c.name;
}

/// The symbol (Hyperliquid: the coin) a request asks for; empty for a
/// contract list. `body` is its POST body, if it has one.
std::string symbol_asked(const logged_request &request, const std::string &body) {
  if (!body.empty()) return json::parse(body).value("coin", "");
  const auto query = request.query();
  for (const char *name : {"symbol", "instId", "contract"})
    if (query.contains(name)) return query.at(name);
  return "";
}

class PauseAfterFailure : public ::testing::TestWithParam<failure_pause_case> {};

// No end time is compared: the hour may turn during the run.
TEST_P(PauseAfterFailure, TheNextRequestWaitsThePagePause) {
  const auto &c = GetParam();
  const auto &venue = *c.venue;
  const auto end = now_ms() / venue.interval * venue.interval;
  const auto start = end - 13 * venue.interval;
  const bool update = c.kind == fetch_kind::update;
  std::vector<json> listed;
  for (std::size_t i = 0; i < c.listed; ++i)
    listed.push_back(venue.entry(venue.symbols[i], start, 3));
  auto config = venue.config(listed, venue.next ? perpetual(venue.next->symbol, start, 3) : json());
  config["faults"] = c.faults;
  const mock_exchange mock(config);

  // An update finds each symbol's oldest row stored, and a failing one a row
  // later than any the venue answers: its history goes backwards.
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  {
    sqlite_file store(db);
    store.create_fundings_table();
    for (std::size_t i = 0; update && i < c.listed; ++i) {
      const auto rows = fundings(mock, venue.api, venue.symbols[i], 0);
      auto stored = rows.front();
      if (i < c.failing) stored.ts = rows.back().ts + venue.interval;
      store.insert_funding(stored.exchange, stored.symbol, stored.ts, stored.rate);
    }
  }

  const std::vector<std::string> filters{"ada", "btc", "dot"};
  const auto run = mock.run_dozozur(
      fetch_args(db, {filters.begin(), filters.begin() + static_cast<std::ptrdiff_t>(c.listed)},
                 update ? fetch_period{} : fetch_period{start, end}, venue.exchanges));
  EXPECT_EQ(run.status, 1) << run.out;
  std::vector<std::string> messages;
  for (const auto &report : reports_in(run.out))
    messages.push_back(report.message);
  EXPECT_EQ(messages, std::vector<std::string>(c.failing, c.message)) << run.out;

  const auto requests = in_venue_order(mock.requests());
  const bool forward = pages_forward(venue);
  const auto bodies = forward ? mock.posted_bodies() : std::vector<std::string>{};
  ASSERT_EQ(bodies.size(), forward ? requests.size() : 0);
  for (std::size_t i = 0; i < c.failing; ++i) {
    const auto &symbol = venue.symbols[i];
    std::size_t at = 0;
    while (at < requests.size() && symbol_asked(requests[at], forward ? bodies[at] : "") != symbol)
      ++at;
    // Its request, and the next symbol's, or the next API's list after the
    // third failure.
    ASSERT_LT(at + 1, requests.size()) << symbol;
    // Another venue's, fetched beside it, keeps its own pace.
    if (requests[at + 1].venue != requests[at].venue) continue;
    EXPECT_GE(requests[at + 1].milliseconds - requests[at].milliseconds, venue.page_pause.count())
        << symbol << " then " << requests[at + 1].target;
  }
}

json going_backwards(const std::string &symbol) {
  return rule("ignores_end_time", {{"symbol", symbol}});
}

const std::string WENT_BACKWARDS = "Exchange returned fundings older than the latest stored one";
const std::string OKX_ERROR = "OKX API endpoint returned error code 51001";
const std::string BYBIT_ERROR = "Bybit API endpoint returned error code 10001";
const std::string BITGET_ERROR = "Bitget API endpoint returned error code 40034";
const std::string GATE_ERROR = "Gate API endpoint returned error label CONTRACT_NOT_FOUND";

// For each venue: an error answer about the first of two symbols; an update
// of the first going backwards (the venue answers its oldest rows whatever
// it is asked); three errors in a row, after which the next API begins (none
// follows Hyperliquid's).
const failure_pause_case FAILURE_PAUSES[] = {
    {"BinanceErrorAboutASymbol",
     &BINANCE,
     backfill,
     2,
     1,
     {page_of({{"symbol", "ADAUSD_PERP"}}, json::parse(INVALID_SYMBOL_BODY), 400)},
     NO_FUNDINGS},
    {"BinanceUpdateGoingBackwards",
     &BINANCE,
     update,
     2,
     1,
     {going_backwards("ADAUSD_PERP")},
     WENT_BACKWARDS},
    {"BinanceThreeInARow",
     &BINANCE,
     backfill,
     3,
     3,
     {page_of({{"api", "dapi"}, {"endpoint", "fundingRate"}}, json::parse(INVALID_SYMBOL_BODY),
              400)},
     NO_FUNDINGS},
    {"OkxErrorAboutASymbol",
     &OKX,
     backfill,
     2,
     1,
     {recorded({{"symbol", "ADA-USDT-SWAP"}}, OKX_UNKNOWN_INSTRUMENT)},
     OKX_ERROR},
    {"OkxUpdateGoingBackwards",
     &OKX,
     update,
     2,
     1,
     {going_backwards("ADA-USDT-SWAP")},
     WENT_BACKWARDS},
    {"OkxThreeInARow",
     &OKX,
     backfill,
     3,
     3,
     {recorded({{"api", "okx"}, {"endpoint", "funding-rate-history"}}, OKX_UNKNOWN_INSTRUMENT)},
     OKX_ERROR},
    {"BybitErrorAboutASymbol",
     &BYBIT,
     backfill,
     2,
     1,
     {recorded({{"symbol", "ADAUSD"}}, BYBIT_SYMBOL_INVALID)},
     BYBIT_ERROR},
    {"BybitUpdateGoingBackwards",
     &BYBIT,
     update,
     2,
     1,
     {going_backwards("ADAUSD")},
     WENT_BACKWARDS},
    {"BybitThreeInARow",
     &BYBIT,
     backfill,
     3,
     3,
     {recorded({{"category", "inverse"}, {"endpoint", "funding-history"}}, BYBIT_SYMBOL_INVALID)},
     BYBIT_ERROR},
    {"BitgetErrorAboutASymbol",
     &BITGET,
     backfill,
     2,
     1,
     {recorded({{"symbol", "ADAUSD"}}, BITGET_UNKNOWN_SYMBOL, 400)},
     BITGET_ERROR},
    {"BitgetUpdateGoingBackwards",
     &BITGET,
     update,
     2,
     1,
     {going_backwards("ADAUSD")},
     WENT_BACKWARDS},
    {"BitgetThreeInARow",
     &BITGET,
     backfill,
     3,
     3,
     {recorded({{"category", "COIN-FUTURES"}, {"endpoint", "history-fund-rate"}},
               BITGET_UNKNOWN_SYMBOL, 400)},
     BITGET_ERROR},
    {"GateErrorAboutASymbol",
     &GATE,
     backfill,
     2,
     1,
     {recorded({{"symbol", "ADA_USDT"}}, GATE_CONTRACT_NOT_FOUND, 400)},
     GATE_ERROR},
    {"GateUpdateGoingBackwards",
     &GATE,
     update,
     2,
     1,
     {going_backwards("ADA_USDT")},
     WENT_BACKWARDS},
    {"GateThreeInARow",
     &GATE,
     backfill,
     3,
     3,
     {recorded({{"category", "usdt"}, {"endpoint", "funding_rate"}}, GATE_CONTRACT_NOT_FOUND, 400)},
     GATE_ERROR},
    {"HyperliquidErrorAboutASymbol",
     &HYPERLIQUID,
     backfill,
     2,
     1,
     {recorded({{"symbol", "ADA"}}, HYPERLIQUID_UNKNOWN_COIN, 500)},
     "Hyperliquid API endpoint returned HTTP status 500"},
    {"HyperliquidUpdateGoingBackwards",
     &HYPERLIQUID,
     update,
     2,
     1,
     {going_backwards("ADA")},
     WENT_BACKWARDS},
};

INSTANTIATE_TEST_SUITE_P(Fetch, PauseAfterFailure, ::testing::ValuesIn(FAILURE_PAUSES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
