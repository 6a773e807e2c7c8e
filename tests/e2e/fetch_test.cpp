// End to end: the real tool fetching each venue from the local mock
// exchange: a backfill from a period start, a window between a period start
// and end, the pauses that keep a venue under its limit, every venue into one
// store; and, on Binance, the windows of a period end alone, of an end not
// after the start, of later runs and of --backfill-new.

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
// A year of 365.2425 days, thirty times.
constexpr std::int64_t THIRTY_YEARS_MS = 946'708'560'000;

bool contains(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/// The log message that starts the paging of `symbol`, whose window ends at
/// a time the tool read from its clock within [before_ms, after_ms].
::testing::AssertionResult logs_window_until_now(const std::vector<std::string> &messages,
                                                 const std::string &symbol,
                                                 const std::string &start_text,
                                                 std::int64_t before_ms, std::int64_t after_ms) {
  const std::string prefix = "Fetching fundings for symbol " + symbol + " in range " + start_text;
  for (const auto &message : messages) {
    if (message.rfind(prefix, 0) != 0) continue;
    for (auto second = before_ms / 1000; second <= after_ms / 1000; ++second)
      if (message == prefix + " - " + utc_text(second * 1000) + "...")
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected window: " << message;
  }
  return ::testing::AssertionFailure() << "no window line for " << symbol;
}

/// One contract of the mock: its history's API and its symbol.
using contract_ref = std::pair<std::string, std::string>;

/// A fetch of one venue in a run: the venue's part of the mock's
/// configuration, and what the run must do with it.
struct venue_fetch {
  std::string exchange; // the --exchanges value
  json config;
  std::vector<contract_ref> contracts; // their rows within the period stored
  std::vector<expected_request> requests;
  // The log lines that announce each contract list and what is selected of
  // it, in order.
  std::vector<std::string> announced;
  std::chrono::milliseconds pause;
  std::vector<std::size_t> paused; // the requests that follow a page with rows
};

/// The part of `config` that is `key`'s.
json part(const json &config, const char *key) {
  return {{key, config.at(key)}};
}

/// What a run of venues did, and when.
struct timed_run {
  process_result result;
  std::int64_t before_ms;
  std::int64_t after_ms;
};

timed_run run_timed(const mock_exchange &mock, const std::vector<std::string> &args) {
  const auto before = now_ms();
  auto result = mock.run_dozozur(args);
  return {std::move(result), before, now_ms()};
}

/// Checks a run of `fetches`, in the run's order, over `period`: nothing
/// reported, the rows stored, every request, its pauses, and the log lines
/// that announce the lists and each symbol's window.
void check_fetches(const std::vector<venue_fetch> &fetches, const fetch_period &period,
                   const timed_run &run, const mock_exchange &mock,
                   const std::filesystem::path &db) {
  EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  EXPECT_TRUE(reports_in(run.result.out).empty()) << run.result.out;

  std::vector<std::vector<stored_funding>> stored;
  std::vector<expected_request> expected;
  std::vector<std::string> announced;
  for (const auto &fetch : fetches) {
    for (const auto &[api, symbol] : fetch.contracts)
      stored.push_back(
          expected_fundings(mock, api, symbol, *period.start_ms,
                            period.end_ms.value_or(std::numeric_limits<std::int64_t>::max())));
    expected.insert(expected.end(), fetch.requests.begin(), fetch.requests.end());
    announced.insert(announced.end(), fetch.announced.begin(), fetch.announced.end());
  }
  EXPECT_EQ(stored_fundings(db), concatenated_sorted(stored));

  const auto requests = in_venue_order(mock.requests());
  EXPECT_EQ(targets(requests), expected_targets(expected, requests, run.before_ms, run.after_ms));
  for (const auto &request : requests)
    EXPECT_EQ(request.method, "GET");
  ASSERT_EQ(requests.size(), expected.size());
  std::size_t offset = 0;
  for (const auto &fetch : fetches) {
    for (const auto next : fetch.paused)
      EXPECT_GE(requests[offset + next].milliseconds - requests[offset + next - 1].milliseconds,
                fetch.pause.count())
          << requests[offset + next].target;
    offset += fetch.requests.size();
  }

  const auto messages = log_messages(run.result.out);
  std::vector<std::string> lists_and_selections;
  for (const auto &message : messages)
    if ((message.starts_with("Fetching ") && message.find(" list from ") != std::string::npos) ||
        message.starts_with("Fundings will be requested for symbols: "))
      lists_and_selections.push_back(message);
  EXPECT_EQ(lists_and_selections, announced) << run.result.out;
  std::set<std::string> paged;
  for (const auto &request : expected) {
    if (request.symbol.empty() || !paged.insert(request.symbol).second) continue;
    const auto start = utc_text(*period.start_ms);
    if (period.end_ms)
      EXPECT_TRUE(contains(messages, "Fetching fundings for symbol " + request.symbol +
                                         " in range " + start + " - " + utc_text(*period.end_ms) +
                                         "..."))
          << run.result.out;
    else
      EXPECT_TRUE(
          logs_window_until_now(messages, request.symbol, start, run.before_ms, run.after_ms));
  }
}

/// A venue's fetch over `period`, its contracts placed from `base`, the
/// latest funding time.
using venue_fetch_of = venue_fetch (*)(std::int64_t base, const fetch_period &period);

struct venue_case {
  const char *name;
  venue_fetch_of fetch;
};

void PrintTo(const venue_case &c, std::ostream *out) {
  *out << c.name;
}

std::string venue_case_name(const ::testing::TestParamInfo<venue_case> &info) {
  return info.param.name;
}

// Binance: both APIs, COIN-M first. Delivery contracts are asked for and
// leave nothing. The row due at the start comes 1 ms late and still belongs
// to the window; the one before it (9 ms late) does not. ETHUSD_PERP's
// oldest row is exactly on time, so asking up to it brings it back and
// nothing older; ETHUSDT's comes 5 ms late, so that page is empty. Each page
// with rows is followed by a second's pause.
venue_fetch binance_backfill(std::int64_t, const fetch_period &period) {
  const auto start = *period.start_ms;
  return {
      "binance",
      mock_config({perpetual("BTCUSD_PERP", start - 3 * INTERVAL, 8, {0, 3, 9, 1, 7}),
                   delivery("BTCUSD_250328"),
                   perpetual("ETHUSD_PERP", start + INTERVAL, 5, {0, 2})},
                  {perpetual("BTCUSDT", start - 4 * INTERVAL, 10, {1, 0, 0, 4}),
                   perpetual("ETHUSDT", start + 2 * INTERVAL, 3, {5}), delivery("BTCUSDT_250328"),
                   perpetual("SOLUSDT", start + 2 * INTERVAL, 3)}),
      {{"dapi", "BTCUSD_PERP"}, {"dapi", "ETHUSD_PERP"}, {"fapi", "BTCUSDT"}, {"fapi", "ETHUSDT"}},
      {{"dapi", ""},
       {"dapi", "BTCUSD_250328"},
       {"dapi", "BTCUSD_PERP"},
       {"dapi", "ETHUSD_PERP"},
       {"dapi", "ETHUSD_PERP", start + INTERVAL},
       {"fapi", ""},
       {"fapi", "BTCUSDT"},
       {"fapi", "BTCUSDT_250328"},
       {"fapi", "ETHUSDT"},
       {"fapi", "ETHUSDT", start + 2 * INTERVAL}},
      {"Fetching COIN-M symbols list from Binance API endpoint...",
       "Fundings will be requested for symbols: BTCUSD_250328, BTCUSD_PERP, ETHUSD_PERP",
       "Fetching USD-M symbols list from Binance API endpoint...",
       "Fundings will be requested for symbols: BTCUSDT, BTCUSDT_250328, ETHUSDT"},
      1000ms,
      {3, 4, 5, 7, 9}};
}

// OKX: an hourly swap takes a page of 400 and one of fewer, then an empty
// one; a swap the symbols do not match is left alone.
venue_fetch okx_backfill(std::int64_t base, const fetch_period &) {
  const auto first = base - 599 * HOUR_MS;
  auto hourly = okx_swap("BTC-USDT-SWAP", first, 600);
  hourly["intervalHours"] = 1;
  return {"okx",
          part(with_venues(json::object(),
                           {hourly, okx_swap("SOL-USDT-SWAP", base - 4 * INTERVAL, 5)}, {}, {}),
               "okx"),
          {{"okx", "BTC-USDT-SWAP"}},
          {{"okx", ""},
           {"okx", "BTC-USDT-SWAP"},
           {"okx", "BTC-USDT-SWAP", first + 200 * HOUR_MS},
           {"okx", "BTC-USDT-SWAP", first}},
          {"Fetching OKX swaps list from OKX API endpoint...",
           "Fundings will be requested for symbols: BTC-USDT-SWAP"},
          400ms,
          {2, 3}};
}

// Bybit: each list's page hands a cursor for a next, empty one; an inverse
// perpetual takes a page of 200, one of fewer, then its oldest row again; a
// delivery future is never asked for. A pause follows every page.
venue_fetch bybit_backfill(std::int64_t base, const fetch_period &) {
  const auto first = base - 249 * INTERVAL;
  return {"bybit",
          part(with_venues(json::object(), {}, {bybit_perpetual("BTCUSD", first, 250)},
                           {bybit_perpetual("BTCUSDT", base - 9 * INTERVAL, 10),
                            bybit_futures("BTCUSDT-26DEC26", "LinearFutures")}),
               "bybit"),
          {{"bybit", "BTCUSD"}, {"bybit", "BTCUSDT"}},
          {{"bybit-inverse", ""},
           {"bybit-inverse", "", NOW, "first%3DBTCUSD%26last%3DBTCUSD"},
           {"bybit-inverse", "BTCUSD"},
           {"bybit-inverse", "BTCUSD", first + 50 * INTERVAL},
           {"bybit-inverse", "BTCUSD", first},
           {"bybit-linear", ""},
           {"bybit-linear", "", NOW, "first%3DBTCUSDT%26last%3DBTCUSDT-26DEC26"},
           {"bybit-linear", "BTCUSDT"},
           {"bybit-linear", "BTCUSDT", base - 9 * INTERVAL}},
          {"Fetching Bybit inverse contracts list from Bybit API endpoint...",
           "Fundings will be requested for symbols: BTCUSD",
           "Fetching Bybit linear contracts list from Bybit API endpoint...",
           "Fundings will be requested for symbols: BTCUSDT"},
          100ms,
          {1, 2, 3, 4, 5, 6, 7, 8}};
}

// Bitget: three product types, each its own list. An 8-hourly perpetual of
// 270 rows, the most Bitget keeps, takes pages of 100, 100 and 70, then an
// empty one; a contract that is off is still asked for; a 4-hourly contract
// turned hourly fits one page; a delivery contract is not listed. A pause
// follows every page with rows.
venue_fetch bitget_backfill(std::int64_t base, const fetch_period &) {
  auto off = bitget_perpetual("ETHUSDT", base - 12 * INTERVAL, 3);
  off["symbolStatus"] = "off";
  auto changed = bitget_perpetual("ETHUSD", base - 140 * HOUR_MS, 51);
  changed["intervalHours"] = 4;
  changed["intervalChanges"] = {{base - 20 * HOUR_MS, 1}};
  auto delivery = bitget_perpetual("BTCUSDZ26", base, 0);
  delivery["symbolType"] = "delivery";
  auto hourly = bitget_perpetual("BTCPERP", base - 5 * HOUR_MS, 6, {0, 2});
  hourly["intervalHours"] = 1;
  return {
      "bitget",
      part(with_bitget(json::object(),
                       {bitget_perpetual("BTCUSDT", base - 269 * INTERVAL, 270), off},
                       {changed, delivery}, {hourly}),
           "bitget"),
      {{"bitget", "BTCUSDT"}, {"bitget", "ETHUSDT"}, {"bitget", "ETHUSD"}, {"bitget", "BTCPERP"}},
      {bitget_request("USDT-FUTURES"), bitget_request("USDT-FUTURES", "BTCUSDT"),
       bitget_request("USDT-FUTURES", "BTCUSDT", 2), bitget_request("USDT-FUTURES", "BTCUSDT", 3),
       bitget_request("USDT-FUTURES", "BTCUSDT", 4), bitget_request("USDT-FUTURES", "ETHUSDT"),
       bitget_request("USDT-FUTURES", "ETHUSDT", 2), bitget_request("COIN-FUTURES"),
       bitget_request("COIN-FUTURES", "ETHUSD"), bitget_request("COIN-FUTURES", "ETHUSD", 2),
       bitget_request("USDC-FUTURES"), bitget_request("USDC-FUTURES", "BTCPERP"),
       bitget_request("USDC-FUTURES", "BTCPERP", 2)},
      {"Fetching Bitget USDT-FUTURES contracts list from Bitget API endpoint...",
       "Fundings will be requested for symbols: BTCUSDT, ETHUSDT",
       "Fetching Bitget COIN-FUTURES contracts list from Bitget API endpoint...",
       "Fundings will be requested for symbols: ETHUSD",
       "Fetching Bitget USDC-FUTURES contracts list from Bitget API endpoint...",
       "Fundings will be requested for symbols: BTCPERP"},
      100ms,
      {2, 3, 4, 6, 9, 12}};
}

// Gate: each settlement's list is asked by offset until a page is empty. An
// hourly contract takes a full page of 1000, one of fewer, then its oldest
// row again; a delisted one is fetched as any other; a BTC-settled one went
// from 8-hourly to 4-hourly. Every page asks from the period start.
venue_fetch gate_backfill(std::int64_t base, const fetch_period &period) {
  const auto start = *period.start_ms;
  const auto hourly_first = base - 1199 * HOUR_MS;
  auto hourly = gate_contract("BTC_USDT", hourly_first, 1200);
  hourly["intervalHours"] = 1;
  auto delisted = gate_contract("ETHW_USDT", base - 200 * INTERVAL, 50);
  delisted["status"] = "delisted";
  const auto changed_first = base - 100 * INTERVAL;
  auto changed = gate_contract("BTC_USD", changed_first, 150);
  changed["intervalChanges"] = {{changed_first + 50 * INTERVAL, 4}};
  return {"gate",
          part(with_gate(json::object(),
                         {hourly, delisted, gate_contract("ETH_USDT", base - 303 * INTERVAL, 304),
                          gate_contract("SOL_USDT", base - 9 * INTERVAL, 10)},
                         {changed}),
               "gate"),
          {{"gate", "BTC_USDT"}, {"gate", "ETHW_USDT"}, {"gate", "ETH_USDT"}, {"gate", "BTC_USD"}},
          {{"gate-usdt", ""},
           {"gate-usdt", "", NOW, "1000"},
           {"gate-usdt", "BTC_USDT", NOW, "", start},
           {"gate-usdt", "BTC_USDT", base - 999 * HOUR_MS, "", start},
           {"gate-usdt", "BTC_USDT", hourly_first, "", start},
           {"gate-usdt", "ETHW_USDT", NOW, "", start},
           {"gate-usdt", "ETHW_USDT", base - 200 * INTERVAL, "", start},
           {"gate-usdt", "ETH_USDT", NOW, "", start},
           {"gate-btc", ""},
           {"gate-btc", "", NOW, "1000"},
           {"gate-btc", "BTC_USD", NOW, "", start},
           {"gate-btc", "BTC_USD", changed_first, "", start}},
          {"Fetching Gate usdt contracts list from Gate API endpoint...",
           "Fundings will be requested for symbols: BTC_USDT, ETHW_USDT, ETH_USDT",
           "Fetching Gate btc contracts list from Gate API endpoint...",
           "Fundings will be requested for symbols: BTC_USD"},
          100ms,
          {1, 3, 4, 5, 6, 7, 8, 9, 11}};
}

const venue_case BACKFILLS[] = {{"Binance", binance_backfill},
                                {"Okx", okx_backfill},
                                {"Bybit", bybit_backfill},
                                {"Bitget", bitget_backfill},
                                {"Gate", gate_backfill}};

/// A backfill's period: a start and no end, reaching back past every row
/// the venues page through.
fetch_period backfill_period(std::int64_t base) {
  return {.start_ms = base - 300 * INTERVAL};
}

class VenueBackfill : public ::testing::TestWithParam<venue_case> {};

// A period start and no end: every listed row of the symbols from the start
// on is stored once, at its rounded time, paged by the venue's rules up to
// the run's present.
TEST_P(VenueBackfill, StoresTheHistoryFromThePeriodStart) {
  const auto base = latest_funding_boundary();
  const auto period = backfill_period(base);
  const auto fetch = GetParam().fetch(base, period);
  const mock_exchange mock(fetch.config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = run_timed(mock, fetch_args(db, {"btc", "eth"}, period, {fetch.exchange}));
  check_fetches({fetch}, period, run, mock, db);
}

INSTANTIATE_TEST_SUITE_P(Venues, VenueBackfill, ::testing::ValuesIn(BACKFILLS), venue_case_name);

// Every venue in one run and one store, in the run's order (Binance, OKX,
// Bybit, Gate) whatever the order given.
TEST(VenueBackfill, EveryVenueIntoOneStore) {
  const auto base = latest_funding_boundary();
  const auto period = backfill_period(base);
  std::vector<venue_fetch> fetches;
  auto config = json::object();
  for (const auto &venue : BACKFILLS) {
    fetches.push_back(venue.fetch(base, period));
    config.merge_patch(fetches.back().config);
  }
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = run_timed(
      mock, fetch_args(db, {"btc", "eth"}, period, {"gate", "bitget", "bybit", "okx", "binance"}));
  check_fetches(fetches, period, run, mock, db);
}

// Binance: the first request ends exactly at the period end.
venue_fetch binance_window(std::int64_t base, const fetch_period &period) {
  return {"binance",
          mock_config({perpetual("BTCUSD_PERP", base - 20 * INTERVAL, 19, {0, 4})},
                      {perpetual("ETHUSDT", base - 20 * INTERVAL, 19)}),
          {{"dapi", "BTCUSD_PERP"}},
          {{"dapi", ""}, {"dapi", "BTCUSD_PERP", *period.end_ms}, {"fapi", ""}},
          {"Fetching COIN-M symbols list from Binance API endpoint...",
           "Fundings will be requested for symbols: BTCUSD_PERP",
           "Fetching USD-M symbols list from Binance API endpoint...",
           "Fundings will be requested for symbols: "},
          1000ms,
          {2}};
}

// OKX: "after" takes the rows before it, so the first request asks one past
// the period end.
venue_fetch okx_window(std::int64_t base, const fetch_period &period) {
  return {"okx",
          part(with_venues(json::object(), {okx_swap("BTC-USDT-SWAP", base - 20 * INTERVAL, 19)},
                           {}, {}),
               "okx"),
          {{"okx", "BTC-USDT-SWAP"}},
          {{"okx", ""}, {"okx", "BTC-USDT-SWAP", *period.end_ms + 1}},
          {"Fetching OKX swaps list from OKX API endpoint...",
           "Fundings will be requested for symbols: BTC-USDT-SWAP"},
          400ms,
          {}};
}

// Bybit: its end time is inclusive, as Binance's.
venue_fetch bybit_window(std::int64_t base, const fetch_period &period) {
  return {"bybit",
          part(with_venues(json::object(), {},
                           {bybit_perpetual("BTCUSD", base - 20 * INTERVAL, 19)}, {}),
               "bybit"),
          {{"bybit", "BTCUSD"}},
          {{"bybit-inverse", ""},
           {"bybit-inverse", "", NOW, "first%3DBTCUSD%26last%3DBTCUSD"},
           {"bybit-inverse", "BTCUSD", *period.end_ms},
           {"bybit-linear", ""}},
          {"Fetching Bybit inverse contracts list from Bybit API endpoint...",
           "Fundings will be requested for symbols: BTCUSD",
           "Fetching Bybit linear contracts list from Bybit API endpoint...",
           "Fundings will be requested for symbols: "},
          100ms,
          {1, 2, 3}};
}

// Bitget: no request names a time; the first page holds rows after the
// period end, which are not stored, and reaches back past its start.
venue_fetch bitget_window(std::int64_t base, const fetch_period &) {
  return {"bitget",
          part(with_bitget(json::object(), {bitget_perpetual("BTCUSDT", base - 20 * INTERVAL, 19)},
                           {}, {}),
               "bitget"),
          {{"bitget", "BTCUSDT"}},
          {bitget_request("USDT-FUTURES"), bitget_request("USDT-FUTURES", "BTCUSDT"),
           bitget_request("COIN-FUTURES"), bitget_request("USDC-FUTURES")},
          {"Fetching Bitget USDT-FUTURES contracts list from Bitget API endpoint...",
           "Fundings will be requested for symbols: BTCUSDT",
           "Fetching Bitget COIN-FUTURES contracts list from Bitget API endpoint...",
           "Fundings will be requested for symbols: ",
           "Fetching Bitget USDC-FUTURES contracts list from Bitget API endpoint...",
           "Fundings will be requested for symbols: "},
          100ms,
          {2}};
}

class VenueWindow : public ::testing::TestWithParam<venue_case> {};

// Both bounds given: the first request ends at the period end, that page
// reaches back past the start, and the rows before the start or after the
// end are not stored.
TEST_P(VenueWindow, FromPeriodStartToPeriodEnd) {
  const auto base = latest_funding_boundary();
  const fetch_period period{.start_ms = base - 12 * INTERVAL, .end_ms = base - 6 * INTERVAL};
  const auto fetch = GetParam().fetch(base, period);
  const mock_exchange mock(fetch.config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = run_timed(mock, fetch_args(db, {"btc"}, period, {fetch.exchange}));
  check_fetches({fetch}, period, run, mock, db);
}

// Gate: its `to` is inclusive too, and every page asks from the period
// start, which the first page reaches; an empty list page ends a list.
venue_fetch gate_window(std::int64_t base, const fetch_period &period) {
  return {"gate",
          part(with_gate(json::object(), {gate_contract("BTC_USDT", base - 20 * INTERVAL, 19)}, {}),
               "gate"),
          {{"gate", "BTC_USDT"}},
          {{"gate-usdt", ""},
           {"gate-usdt", "", NOW, "1000"},
           {"gate-usdt", "BTC_USDT", *period.end_ms, "", *period.start_ms},
           {"gate-btc", ""}},
          {"Fetching Gate usdt contracts list from Gate API endpoint...",
           "Fundings will be requested for symbols: BTC_USDT",
           "Fetching Gate btc contracts list from Gate API endpoint...",
           "Fundings will be requested for symbols: "},
          100ms,
          {1, 3}};
}

const venue_case WINDOWS[] = {{"Binance", binance_window},
                              {"Okx", okx_window},
                              {"Bybit", bybit_window},
                              {"Bitget", bitget_window},
                              {"Gate", gate_window}};

INSTANTIATE_TEST_SUITE_P(Venues, VenueWindow, ::testing::ValuesIn(WINDOWS), venue_case_name);

/// Many pages of one contract against the mock's limit of a venue.
struct limit_case {
  const char *name;
  std::string exchange;
  json (*config)(std::int64_t base);
  std::string history; // the mock's history of the contract
  std::string symbol;
  std::string pages_path;
  std::size_t pages;
};

void PrintTo(const limit_case &c, std::ostream *out) {
  *out << c.name;
}

// Twelve pages of an hourly swap against OKX's own limit (10 history
// requests in 2 s per instrument), deeper than OKX's three months.
constexpr std::int64_t OKX_ROWS = 12 * 400;
// Fifteen pages of a perpetual against Bybit's 600 requests in 5 s as the
// same rate over one second (12), which no burst could hide in; each next
// page repeats the oldest row of the one before.
constexpr std::int64_t BYBIT_ROWS = 15 * 200 - 14;

json okx_many_pages(std::int64_t base) {
  auto hourly = okx_swap("BTC-USDT-SWAP", base - (OKX_ROWS - 1) * HOUR_MS, OKX_ROWS);
  hourly["intervalHours"] = 1;
  auto config = with_venues(json::object(), {hourly}, {}, {});
  config["okx"]["depthDays"] = 365;
  return config;
}

json bybit_many_pages(std::int64_t base) {
  auto config =
      with_venues(json::object(), {}, {},
                  {bybit_perpetual("BTCUSDT", base - (BYBIT_ROWS - 1) * INTERVAL, BYBIT_ROWS)});
  config["bybit"]["rateLimit"] = {{"requests", 12}, {"seconds", 1}};
  return config;
}

// Twenty-four pages of an hourly perpetual against Bitget's 20 requests a
// second on the endpoint, kept deeper than Bitget's 90 days.
constexpr std::int64_t BITGET_ROWS = 24 * 100;

json bitget_many_pages(std::int64_t base) {
  auto hourly = bitget_perpetual("BTCUSDT", base - (BITGET_ROWS - 1) * HOUR_MS, BITGET_ROWS);
  hourly["intervalHours"] = 1;
  auto config = with_bitget(json::object(), {hourly}, {}, {});
  config["bitget"]["depthDays"] = 365;
  return config;
}

class VenuePauses : public ::testing::TestWithParam<limit_case> {};

// The pauses keep a venue under its limit, as the mock enforces it: without
// its pause, the venue refuses a page.
TEST_P(VenuePauses, KeepTheVenueUnderItsLimit) {
  const auto &c = GetParam();
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto base = latest_funding_boundary();
  const fetch_period period{.start_ms = base - (BYBIT_ROWS - 1) * INTERVAL, .end_ms = base};
  const mock_exchange mock(c.config(base));

  const auto run = mock.run_dozozur(fetch_args(db, {"btc"}, period, {c.exchange}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, c.history, c.symbol, 0));
  std::size_t pages = 0;
  for (const auto &request : mock.requests())
    pages += request.target.starts_with(c.pages_path) ? 1 : 0;
  EXPECT_GE(pages, c.pages);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, VenuePauses,
    ::testing::Values(limit_case{"Okx", "okx", okx_many_pages, "okx", "BTC-USDT-SWAP",
                                 "/api/v5/public/funding-rate-history", 12},
                      limit_case{"Bybit", "bybit", bybit_many_pages, "bybit", "BTCUSDT",
                                 "/v5/market/funding/history", 15},
                      limit_case{"Bitget", "bitget", bitget_many_pages, "bitget", "BTCUSDT",
                                 "/api/v2/mix/market/history-fund-rate", 24}),
    [](const auto &info) { return std::string(info.param.name); });

// The window rules are the shared fetch's, run here on Binance.

// Only a period end and nothing stored: the window reaches thirty years back,
// so paging goes on to the oldest row the exchange has.
TEST(Fetch, OnlyPeriodEndReachesThirtyYearsBack) {
  const auto base = latest_funding_boundary();
  const auto end = base - INTERVAL;
  const mock_exchange mock(mock_config({}, {perpetual("ETHUSDT", base - 6 * INTERVAL, 5)}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto before = now_ms();
  const auto run = mock.run_dozozur(fetch_args(db, {"eth"}, {.end_ms = end}));
  const auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "fapi", "ETHUSDT", 0));
  EXPECT_EQ(targets(mock.requests()),
            (std::vector<std::string>{exchange_info_target("dapi"), exchange_info_target("fapi"),
                                      funding_target("fapi", "ETHUSDT", end),
                                      funding_target("fapi", "ETHUSDT", base - 6 * INTERVAL)}));

  bool logged = false;
  for (auto second = before / 1000; second <= after / 1000; ++second)
    logged =
        logged || contains(log_messages(run.out), "Fetching fundings for symbol ETHUSDT in range " +
                                                      utc_text(second * 1000 - THIRTY_YEARS_MS) +
                                                      " - " + utc_text(end) + "...");
  EXPECT_TRUE(logged) << run.out;
}

// A window whose end is not later than its start is still announced, and
// nothing is asked for.
TEST(Fetch, WindowEndNotAfterStartSendsNoRequest) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(mock_config({}, {perpetual("ETHUSDT", base - 6 * INTERVAL, 5)}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const std::pair<std::int64_t, std::int64_t> windows[] = {
      {base - INTERVAL, base - 3 * INTERVAL}, // start after end
      {base - 3 * INTERVAL, base - 3 * INTERVAL},
  };
  for (const auto &[start, end] : windows) {
    const auto requests_before = mock.requests().size();
    const auto run = mock.run_dozozur(fetch_args(db, {"eth"}, {.start_ms = start, .end_ms = end}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

    EXPECT_TRUE(contains(log_messages(run.out), "Fetching fundings for symbol ETHUSDT in range " +
                                                    utc_text(start) + " - " + utc_text(end) +
                                                    "..."))
        << run.out;
    EXPECT_EQ(mock.requests().size() - requests_before, 2u) << "only the exchange information";
  }
  EXPECT_TRUE(stored_fundings(db).empty());
}

/// The requests the mock received after the first `count`.
std::vector<logged_request> requests_after(const mock_exchange &mock, std::size_t count) {
  auto requests = mock.requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(count));
  return requests;
}

// Later runs start from the latest stored row: without bounds a symbol with
// nothing stored is left alone and a stored one is brought up to now with a
// single page, since asking back from now reaches the latest stored row at
// once; with only a period end the window starts there too.
TEST(Fetch, LaterRunsStartFromTheLatestStoredRow) {
  const auto base = latest_funding_boundary();
  const auto first = base - 8 * INTERVAL;
  const mock_exchange mock(mock_config({perpetual("BTCUSD_PERP", first, 8, {0, 6}),
                                        perpetual("ETHUSD_PERP", base - 3 * INTERVAL, 3)},
                                       {}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  // Nothing stored yet: no window line, no page request.
  const auto untouched = mock.run_dozozur(fetch_args(db, {"btc", "eth"}));
  ASSERT_EQ(untouched.status, 0) << untouched.err;
  EXPECT_EQ(untouched.out.find("Fetching fundings for symbol"), std::string::npos) << untouched.out;
  EXPECT_EQ(targets(mock.requests()),
            (std::vector<std::string>{exchange_info_target("dapi"), exchange_info_target("fapi")}));

  // The older part of BTCUSD_PERP, from its first row on: one page reaches
  // the start exactly, and that ends the window.
  const auto stored_until = base - 3 * INTERVAL;
  auto count = mock.requests().size();
  const auto older =
      mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = first, .end_ms = stored_until}));
  ASSERT_EQ(older.status, 0) << older.err;
  ASSERT_EQ(stored_fundings(db), expected_fundings(mock, "dapi", "BTCUSD_PERP", 0, stored_until));
  EXPECT_EQ(targets(requests_after(mock, count)),
            (std::vector<std::string>{exchange_info_target("dapi"),
                                      funding_target("dapi", "BTCUSD_PERP", stored_until),
                                      exchange_info_target("fapi")}));
  const auto latest_stored = stored_fundings(db).back().ts;

  // Only a period end, before the latest stored row: the window starts at
  // that row, so it is empty.
  count = mock.requests().size();
  const auto end_only =
      mock.run_dozozur(fetch_args(db, {"btc"}, {.end_ms = latest_stored - INTERVAL}));
  ASSERT_EQ(end_only.status, 0) << end_only.err;
  EXPECT_TRUE(
      contains(log_messages(end_only.out), "Fetching fundings for symbol BTCUSD_PERP in range " +
                                               utc_text(latest_stored) + " - " +
                                               utc_text(latest_stored - INTERVAL) + "..."))
      << end_only.out;
  EXPECT_EQ(requests_after(mock, count).size(), 2u) << "only the exchange information";

  count = mock.requests().size();
  const auto before = now_ms();
  const auto update = mock.run_dozozur(fetch_args(db, {"btc", "eth"}));
  const auto after = now_ms();
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_TRUE(reports_in(update.out).empty()) << update.out;

  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "dapi", "BTCUSD_PERP", 0));
  const auto requests = requests_after(mock, count);
  const std::vector<expected_request> expected{{"dapi", ""}, {"dapi", "BTCUSD_PERP"}, {"fapi", ""}};
  EXPECT_EQ(targets(requests), expected_targets(expected, requests, before, after));
  EXPECT_TRUE(logs_window_until_now(log_messages(update.out), "BTCUSD_PERP",
                                    utc_text(latest_stored), before, after));
  EXPECT_EQ(update.out.find("Fetching fundings for symbol ETHUSD_PERP"), std::string::npos);
}

// A contract listed after the first backfill: a run without bounds leaves
// it alone as before, while with --backfill-new it fetches its whole history,
// 30 years back, and updates the stored symbols as usual.
TEST(Fetch, BackfillNewFetchesTheWholeHistoryOfListedSymbolsWithNothingStored) {
  const auto base = latest_funding_boundary();
  const auto btcusdt = perpetual("BTCUSDT", base - 9 * INTERVAL, 10);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto plain_db = work.path() / "plain.db";
  const auto backfilled_until = base - 3 * INTERVAL;
  {
    const mock_exchange before(mock_config({}, {btcusdt}));
    const auto backfill = before.run_dozozur(
        fetch_args(db, {"usdt"}, {.start_ms = base - 9 * INTERVAL, .end_ms = backfilled_until}));
    ASSERT_EQ(backfill.status, 0) << backfill.out;
  }
  std::filesystem::copy_file(db, plain_db);

  // ETHUSDT's rows come 5 ms late: asking up to its oldest brings nothing.
  const mock_exchange mock(
      mock_config({}, {btcusdt, perpetual("ETHUSDT", base - 4 * INTERVAL, 5, {5})}));
  const auto both = concatenated_sorted({expected_fundings(mock, "fapi", "BTCUSDT", 0),
                                         expected_fundings(mock, "fapi", "ETHUSDT", 0)});

  auto before = now_ms();
  const auto plain = mock.run_dozozur(fetch_args(plain_db, {"usdt"}));
  auto after = now_ms();
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(reports_in(plain.out).empty()) << plain.out;
  EXPECT_EQ(stored_fundings(plain_db), expected_fundings(mock, "fapi", "BTCUSDT", 0));
  auto messages = log_messages(plain.out);
  ASSERT_EQ(messages.size(), 6u) << plain.out;
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 5),
            (std::vector<std::string>{"Using database: " + plain_db.string(),
                                      "Fetching COIN-M symbols list from Binance API endpoint...",
                                      "Fundings will be requested for symbols: ",
                                      "Fetching USD-M symbols list from Binance API endpoint...",
                                      "Fundings will be requested for symbols: BTCUSDT, ETHUSDT"}));
  EXPECT_TRUE(
      logs_window_until_now(messages, "BTCUSDT", utc_text(backfilled_until), before, after));
  auto count = mock.requests().size();
  EXPECT_EQ(count, 3u) << "the lists and one page of BTCUSDT";

  auto args = fetch_args(db, {"usdt"});
  args.push_back("--backfill-new");
  before = now_ms();
  const auto run = mock.run_dozozur(args);
  after = now_ms();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_EQ(stored_fundings(db), both);
  messages = log_messages(run.out);
  EXPECT_TRUE(
      logs_window_until_now(messages, "BTCUSDT", utc_text(backfilled_until), before, after));
  bool logged = false;
  for (auto second = before / 1000; second <= after / 1000; ++second)
    logged = logged || contains(messages, "Fetching fundings for symbol ETHUSDT in range " +
                                              utc_text(second * 1000 - THIRTY_YEARS_MS) + " - " +
                                              utc_text(second * 1000) + "...");
  EXPECT_TRUE(logged) << run.out;
  const auto requests = requests_after(mock, count);
  EXPECT_EQ(targets(requests), expected_targets({{"dapi", ""},
                                                 {"fapi", ""},
                                                 {"fapi", "BTCUSDT"},
                                                 {"fapi", "ETHUSDT"},
                                                 {"fapi", "ETHUSDT", base - 4 * INTERVAL}},
                                                requests, before, after));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
