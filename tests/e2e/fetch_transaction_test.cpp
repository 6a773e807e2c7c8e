// End to end: a symbol's update (no period bounds), backfill (a period start)
// and first fetch as a new symbol (--backfill-new) on each venue, over pages.
// An update and a new symbol's fetch store the symbol's pages in one
// transaction: a kill, a failing second page or one that goes back past the
// latest stored funding leaves nothing of the fetch, so no hole opens below
// its newest page; a backfill keeps its first page. The run goes on with the
// next API, and a rerun of the same command completes the history, with no
// hole for the audit.

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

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

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;

const std::string BINANCE_FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string BINANCE_INSERT = BINANCE_FETCH + "::insert_funding";

/// One contract as a venue's run fetches it.
struct contract {
  std::string api;     // of its pages, as expected_request names it
  std::string history; // the mock's history of it
  std::string symbol;
  std::int64_t interval;
};

/// A venue as these runs fetch it: one contract, `page_rows` rows a page,
/// after the requests for the contract lists; on Binance, USD-M's list and
/// a stored contract of it after COIN-M's, which a failure of the symbol
/// must not stop.
struct venue_fetch {
  std::string exchange; // the --exchanges value
  contract fetched;
  std::size_t page_rows;
  std::vector<expected_request> lists;
  std::optional<contract> next;
  /// The mock's configuration listing `count` rows of `fetched` from
  /// `first_ms` on and, `next` being there, its contract from one interval
  /// before `first_ms` until `last_ms`, all but the newest `held_back` rows.
  json (*listing)(const contract &fetched, std::int64_t first_ms, std::size_t count,
                  std::int64_t last_ms, std::size_t held_back);
  std::string fetch; // the report location
};

json with_interval(json entry, const contract &listed) {
  entry["intervalHours"] = listed.interval / HOUR_MS;
  return entry;
}

json binance_listing(const contract &fetched, std::int64_t first_ms, std::size_t count,
                     std::int64_t last_ms, std::size_t held_back) {
  const auto from = first_ms - INTERVAL;
  const auto next_rows = static_cast<std::size_t>((last_ms - from) / INTERVAL) + 1;
  return mock_config({with_interval(perpetual(fetched.symbol, first_ms, count), fetched)},
                     {perpetual("BTCUSDT", from, next_rows - held_back)});
}

json okx_listing(const contract &fetched, std::int64_t first_ms, std::size_t count, std::int64_t,
                 std::size_t) {
  return with_venues(mock_config({}, {}),
                     {with_interval(okx_swap(fetched.symbol, first_ms, count), fetched)}, {}, {});
}

json bybit_listing(const contract &fetched, std::int64_t first_ms, std::size_t count, std::int64_t,
                   std::size_t) {
  return with_venues(mock_config({}, {}), {}, {},
                     {with_interval(bybit_perpetual(fetched.symbol, first_ms, count), fetched)});
}

json gate_listing(const contract &fetched, std::int64_t first_ms, std::size_t count, std::int64_t,
                  std::size_t) {
  return with_gate(mock_config({}, {}), {},
                   {with_interval(gate_contract(fetched.symbol, first_ms, count), fetched)});
}

json bitget_listing(const contract &fetched, std::int64_t first_ms, std::size_t count, std::int64_t,
                    std::size_t) {
  return with_bitget(mock_config({}, {}), {}, {},
                     {with_interval(bitget_perpetual(fetched.symbol, first_ms, count), fetched)});
}

const venue_fetch BINANCE{
    "binance",      {"dapi", "dapi", "BTCUSD_PERP", HOUR_MS},      PAGE_ROWS,
    {{"dapi", ""}}, contract{"fapi", "fapi", "BTCUSDT", INTERVAL}, binance_listing,
    BINANCE_FETCH};
// OKX: hourly rows, 400 a page; Bybit: every eight hours, 200 a page, its end
// time inclusive.
const venue_fetch OKX{
    "okx",       {"okx", "okx", "BTC-USDT-SWAP", HOUR_MS}, 400, {{"okx", ""}}, std::nullopt,
    okx_listing, "zolvan::fetcher::okx::fetch_fundings()"};
const venue_fetch BYBIT{"bybit",
                        {"bybit-linear", "bybit", "BTCUSDT", INTERVAL},
                        200,
                        {{"bybit-inverse", ""},
                         {"bybit-linear", ""},
                         {"bybit-linear", "", NOW, "first%3DBTCUSDT%26last%3DBTCUSDT"}},
                        std::nullopt,
                        bybit_listing,
                        "zolvan::fetcher::bybit::fetch_fundings()"};
// Gate: hourly rows, 1000 a page, its `to` inclusive; the BTC-settled
// contract after an empty USDT list.
const venue_fetch GATE{"gate",
                       {"gate-btc", "gate", "BTC_USD", HOUR_MS},
                       PAGE_ROWS,
                       {{"gate-usdt", ""}, {"gate-btc", ""}, {"gate-btc", "", NOW, "1000"}},
                       std::nullopt,
                       gate_listing,
                       "zolvan::fetcher::gate::fetch_fundings()"};

// Bitget: a USDC-M perpetual, every eight hours, 100 a page by number, after
// the three lists.
const venue_fetch BITGET{"bitget",
                         {"bitget-USDC-FUTURES", "bitget", "BTCPERP", INTERVAL},
                         100,
                         {bitget_request("USDT-FUTURES"), bitget_request("COIN-FUTURES"),
                          bitget_request("USDC-FUTURES")},
                         std::nullopt,
                         bitget_listing,
                         "zolvan::fetcher::bitget::fetch_fundings()"};

enum class fetch_kind {
  update,     // no period bounds, the oldest rows stored
  backfill,   // a period start at the first row, the oldest rows stored
  new_symbol, // no period bounds, --backfill-new, nothing stored
};

enum class outcome {
  answered,        // the history as it is
  killed,          // held back, and the tool killed meanwhile
  failing,         // the page fails as `failure` reports
  going_backwards, // the oldest rows of the history, whatever the end time
};

/// How the mock answers the symbol's second page, and what comes of it.
struct second_page {
  outcome how;
  json fault = nullptr;          // the mock's rule for the page, its selectors apart
  exception_report failure = {}; // the report of a failing page
};

struct history_case {
  const char *name;
  const venue_fetch *venue;
  fetch_kind kind;
  std::size_t rows;
  std::size_t stored;
  const second_page *second;
  // The rows whose times end the pages after the first (Bitget: the newest
  // rows of its pages 2, 3, ...).
  std::vector<std::size_t> page_ends;
  int depth_days = 90; // of OKX's and Bitget's history
};

void PrintTo(const history_case &c, std::ostream *out) {
  *out << c.name;
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

/// The audit's line of a symbol whose `rows` are complete.
std::string complete_line(const std::string &symbol, const std::vector<stored_funding> &rows,
                          std::int64_t interval) {
  return symbol + ": " + std::to_string(rows.size()) + " fundings from " +
         utc_text(rows.front().ts) + " to " + utc_text(rows.back().ts) + ", every " +
         std::to_string(interval / HOUR_MS) + "h, complete";
}

// How far back a new symbol's whole history reaches: 30 years of 365.2425 days.
constexpr std::int64_t THIRTY_YEARS_MS = 946'708'560'000;

std::string audit_totals(std::size_t symbols, std::size_t fundings, std::size_t gaps,
                         std::size_t missing, std::size_t stale) {
  return "Audit: " + std::to_string(symbols) + " symbols, " + std::to_string(fundings) +
         " fundings, " + std::to_string(gaps) + " gaps, " + std::to_string(missing) +
         " fundings missing, " + std::to_string(stale) + " stale";
}

/// The last `count` messages of `output`'s log.
std::vector<std::string> last_messages(const std::string &output, std::size_t count) {
  const auto messages = log_messages(output);
  if (messages.size() < count) return messages;
  return {messages.end() - static_cast<std::ptrdiff_t>(count), messages.end()};
}

class HistoryInOneTransaction : public ::testing::TestWithParam<history_case> {};

TEST_P(HistoryInOneTransaction, LeavesNoHoleThatARerunCannotFill) {
  const auto &c = GetParam();
  const auto &venue = *c.venue;
  const auto &fetched = venue.fetched;
  const std::int64_t last = now_ms() / fetched.interval * fetched.interval;
  const std::int64_t first = last - static_cast<std::int64_t>(c.rows - 1) * fetched.interval;
  // The mock's present fixed between two rows: what OKX's and Bitget's depth
  // serves is certain.
  const std::int64_t okx_now = last + fetched.interval / 2;
  const auto config = [&](std::size_t count, std::size_t held_back,
                          const std::vector<json> &faults) {
    auto settings = venue.listing(fetched, first, count, last, held_back);
    settings["okx"]["depthDays"] = c.depth_days;
    settings["bitget"]["depthDays"] = c.depth_days;
    settings["nowMs"] = okx_now;
    if (!faults.empty()) settings["faults"] = faults;
    return settings;
  };
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  auto args = fetch_args(db, {"btc"}, {}, {venue.exchange});

  // An earlier backfill stored the oldest rows, and the next contract's but
  // its newest two.
  std::vector<stored_funding> before;
  std::vector<stored_funding> next_before;
  {
    const mock_exchange earlier(config(c.stored, 2, {}));
    auto backfill = args;
    backfill.insert(backfill.end(), {"--period-start", utc_text(first)});
    const auto run = earlier.run_dozozur(backfill);
    ASSERT_EQ(run.status, 0) << run.out;
    // The mock keeps no history of a contract without rows.
    if (c.stored > 0) before = expected_fundings(earlier, fetched.history, fetched.symbol, first);
    if (venue.next)
      next_before = expected_fundings(earlier, venue.next->history, venue.next->symbol, first);
    ASSERT_EQ(before.size(), c.stored);
    ASSERT_EQ(stored_fundings(db), concatenated_sorted({before, next_before}));
  }
  if (c.kind == fetch_kind::backfill) args.insert(args.end(), {"--period-start", utc_text(first)});
  if (c.kind == fetch_kind::new_symbol) args.push_back("--backfill-new");

  const auto &second = *c.second;
  std::vector<json> faults;
  if (second.how != outcome::answered) {
    faults.push_back(second.fault);
    faults.back().update({{"symbol", fetched.symbol}, {"page", 2}});
  }
  const mock_exchange mock(config(c.rows, 0, faults));
  const auto history = mock.history(fetched.history).at(fetched.symbol);
  const auto start = now_ms();
  process_result run;
  if (second.how == outcome::killed) {
    child_process child(mock.dozozur_command(args));
    // The lists, the first page, the second.
    ASSERT_TRUE(mock.await_requests(venue.lists.size() + 2, 30s));
    child.send_signal(SIGKILL);
    run = child.wait();
    EXPECT_EQ(run.status, 128 + SIGKILL);
  } else {
    run = mock.run_dozozur(args);
    // A reported failure says so in the status.
    EXPECT_EQ(run.status, second.how == outcome::answered ? 0 : 1) << run.out;
  }
  const auto end = now_ms();

  std::vector<exception_report> reports;
  if (second.how == outcome::failing) reports.push_back(second.failure);
  if (second.how == outcome::going_backwards)
    reports.push_back(
        {"Exchange returned fundings older than the latest stored one",
         "newest received: " + utc_text(history.at(venue.page_rows - 1).funding_time) +
             ", latest stored: " + utc_text(before.back().ts),
         {venue.fetch, venue.fetch}});
  EXPECT_EQ(reports_in(run.out), reports) << run.out;

  EXPECT_EQ(integrity_check(db), "ok");
  const bool kept_for_days = venue.exchange == "okx" || venue.exchange == "bitget";
  const auto served_from = kept_for_days ? okx_now - c.depth_days * 24 * HOUR_MS : 0;
  const auto all = expected_fundings(mock, fetched.history, fetched.symbol, served_from);
  const auto page_one = expected_fundings(mock, fetched.history, fetched.symbol,
                                          history.at(c.rows - venue.page_rows).funding_time);
  auto kept = before;
  if (second.how == outcome::answered) kept = all;
  if (second.how != outcome::answered && c.kind == fetch_kind::backfill)
    kept = concatenated_sorted({before, page_one});
  std::vector<stored_funding> next_all;
  if (venue.next)
    next_all = expected_fundings(mock, venue.next->history, venue.next->symbol, first);
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({kept, second.how == outcome::killed ? next_before : next_all}));

  // The first page ends at the run's present; the next API follows the
  // symbol however it ended. Gate's pages also ask from the window's start:
  // the latest stored funding, the period's start, or Gate's depth before
  // the run's present for a new symbol.
  const auto page_start = c.kind == fetch_kind::update     ? before.back().ts
                          : c.kind == fetch_kind::backfill ? first
                                                           : NOW;
  auto expected = venue.lists;
  expected.push_back({fetched.api, fetched.symbol, NOW, "", page_start});
  for (std::size_t page = 0; page < c.page_ends.size(); ++page)
    expected.push_back({fetched.api, fetched.symbol, history.at(c.page_ends[page]).funding_time, "",
                        page_start, static_cast<int>(page) + 2});
  if (venue.next && second.how != outcome::killed)
    expected.insert(expected.end(), {{venue.next->api, ""}, {venue.next->api, venue.next->symbol}});
  const auto requests = mock.requests();
  EXPECT_EQ(targets(requests), expected_targets(expected, requests, start, end));

  // What the audit makes of the symbol now.
  const auto audit = mock.run_dozozur({"--audit", "fundings", "--exchanges", venue.exchange, "--db",
                                       db.string(), "--symbols", lowercase(fetched.symbol)});
  if (second.how == outcome::answered) {
    EXPECT_EQ(audit.status, 0);
    EXPECT_EQ(last_messages(audit.out, 2),
              (std::vector<std::string>{complete_line(fetched.symbol, all, fetched.interval),
                                        audit_totals(1, all.size(), 0, 0, 0)}))
        << audit.out;
  } else if (c.kind == fetch_kind::backfill) {
    // The backfill cut short is on record, and listed.
    const auto missing = c.rows - c.stored - venue.page_rows;
    EXPECT_EQ(audit.status, 1);
    EXPECT_EQ(last_messages(audit.out, 3),
              (std::vector<std::string>{
                  "  missing " + std::to_string(missing) + " fundings between " +
                      utc_text(before.back().ts) + " and " + utc_text(page_one.front().ts),
                  fetched.symbol + ": backfill from " + utc_text(first) + " not completed",
                  audit_totals(1, kept.size(), 1, missing, 0) + ", 1 backfills not completed"}))
        << audit.out;
  } else if (c.kind == fetch_kind::update) {
    EXPECT_EQ(audit.status, 0);
    EXPECT_EQ(last_messages(audit.out, 1),
              std::vector<std::string>{audit_totals(1, before.size(), 0, 0, 1)})
        << audit.out;
  } else {
    // A new symbol's whole history cut short: nothing stored, its backfill
    // from 30 years before the run listed, or from Gate's depth of 179 days.
    const auto back_ms = venue.exchange == "gate" ? 179 * 24 * HOUR_MS : THIRTY_YEARS_MS;
    EXPECT_EQ(audit.status, 1);
    const auto messages = last_messages(audit.out, 3);
    // Its start is the run's clock when the window was drawn, somewhere in
    // the run: written as the log writes times, which sort as they read.
    const std::string prefix = fetched.symbol + ": backfill from ";
    const std::string suffix = " not completed";
    const auto &line = messages.front();
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
    const auto from = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    EXPECT_GE(from, utc_text(start - back_ms)) << line;
    EXPECT_LE(from, utc_text(end - back_ms)) << line;
    EXPECT_EQ(
        std::vector<std::string>(messages.begin() + 1, messages.end()),
        (std::vector<std::string>{"No stored fundings match the symbols",
                                  audit_totals(0, 0, 0, 0, 0) + ", 1 backfills not completed"}))
        << audit.out;
  }

  args.insert(args.end(), {"--audit", "fundings"});
  const auto rerun = mock.run_dozozur(args);
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_TRUE(reports_in(rerun.out).empty()) << rerun.out;
  EXPECT_EQ(stored_fundings(db), concatenated_sorted({all, next_all}));
  std::vector<std::string> audit_lines{complete_line(fetched.symbol, all, fetched.interval)};
  if (venue.next) {
    // The store's order: "BTCUSDT" before "BTCUSD_PERP".
    audit_lines.insert(audit_lines.begin(),
                       complete_line(venue.next->symbol, next_all, venue.next->interval));
  }
  audit_lines.push_back(audit_totals(audit_lines.size(), all.size() + next_all.size(), 0, 0, 0));
  EXPECT_EQ(last_messages(rerun.out, audit_lines.size()), audit_lines) << rerun.out;
}

const second_page ANSWERED{outcome::answered};
const second_page KILLED{outcome::killed, {{"kind", "slow"}, {"seconds", 5}}};
const second_page GOING_BACKWARDS{outcome::going_backwards, {{"kind", "ignores_end_time"}}};
// Binance's error answer: a page that is an object.
const second_page BINANCE_ERROR{
    outcome::failing,
    {{"kind", "not_array"}},
    {"Binance API endpoint returned invalid response: missing or invalid 'fundings' field",
     R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})",
     {BINANCE_FETCH, BINANCE_FETCH}}};
const second_page BINANCE_BAD_ROW{
    outcome::failing,
    {{"kind", "bad_element"}, {"member", "fundingRate"}, {"value", "abc"}},
    {"stod", "", {BINANCE_INSERT, BINANCE_FETCH}}};
// Bad rows are judged first (a rate is not read below the window).
const second_page BINANCE_GOING_BACKWARDS_WITH_A_BAD_ROW{
    outcome::failing,
    {{"kind", "ignores_end_time"}, {"member", "fundingTime"}, {"value", "1700000000000"}},
    {"[json.exception.type_error.302] type must be number, but is string",
     "",
     {BINANCE_INSERT, BINANCE_FETCH}}};
// Error answers the venues really sent, as the report prints them.
const second_page OKX_ERROR{
    outcome::failing,
    {{"kind", "recorded"}, {"file", "okx_error_51001_unknown_instId_2026-09-26.json"}},
    {"OKX API endpoint returned error code 51001",
     R"({"code":"51001","data":[],"msg":"Instrument ID, Instrument ID code, or Spread ID doesn't )"
     "\n  exist.\"}",
     {OKX.fetch, OKX.fetch}}};
const second_page BYBIT_ERROR{
    outcome::failing,
    {{"kind", "recorded"}, {"file", "bybit_error_10001_symbol_invalid_2026-09-25.json"}},
    {"Bybit API endpoint returned error code 10001",
     R"({"retCode":10001,"retMsg":"params error: symbol )"
     "\n  "
     R"(invalid","result":{"category":"","list":[],"nextPageCursor":""},"retExtInfo":{},)"
     R"("time":1790320625451})",
     {BYBIT.fetch, BYBIT.fetch}}};
const second_page BITGET_ERROR{
    outcome::failing,
    {{"kind", "recorded"}, {"file", BITGET_UNKNOWN_SYMBOL}, {"status", 400}},
    {"Bitget API endpoint returned error code 40034",
     BITGET_UNKNOWN_SYMBOL_BODY,
     {BITGET.fetch, BITGET.fetch}}};

const second_page GATE_ERROR{outcome::failing,
                             {{"kind", "recorded"},
                              {"file", "gate_error_400_CONTRACT_NOT_FOUND_unverified.json"},
                              {"status", 400}},
                             {"Gate API endpoint returned error label CONTRACT_NOT_FOUND",
                              R"({"label":"CONTRACT_NOT_FOUND"})",
                              {GATE.fetch, GATE.fetch}}};

using enum fetch_kind;

// Binance: 1500 hourly rows, the latest 1000 (rows 500-1499) the first page;
// a going-backwards second page is the oldest 1000 rows of 2500, all before
// the 1200 stored. OKX: 500 new rows are 400 (rows 200-599), then down to
// the oldest; the second page going backwards holds the oldest 400 rows of
// 1300, all before the 500th; a new symbol's 20 days served are rows
// 120-599, then an empty page. Bybit: a new symbol's rows 100-299, 0-100,
// then the oldest again. Gate as Binance, within its depth; a new symbol's
// rows 300-1299, 0-300 from the depth on, then the oldest again. Bitget: an
// update's rows 150-249, 50-149, 0-49; going backwards, its second page holds
// the oldest 100 rows of 260, all before the 120th; of a new symbol's 300
// rows the 90 days served are rows 30-299, three pages, then an empty one.
const history_case HISTORIES[] = {
    {"BinanceUpdateKilled", &BINANCE, update, 1500, 100, &KILLED, {500}},
    {"BinanceUpdateErrorOnSecondPage", &BINANCE, update, 1500, 100, &BINANCE_ERROR, {500}},
    {"BinanceUpdateBadRowOnSecondPage", &BINANCE, update, 1500, 100, &BINANCE_BAD_ROW, {500}},
    {"BinanceUpdateGoingBackwards", &BINANCE, update, 2500, 1200, &GOING_BACKWARDS, {1500}},
    {"BinanceUpdateGoingBackwardsWithABadRow",
     &BINANCE,
     update,
     2500,
     1200,
     &BINANCE_GOING_BACKWARDS_WITH_A_BAD_ROW,
     {1500}},
    {"BinanceBackfillKilled", &BINANCE, backfill, 1500, 100, &KILLED, {500}},
    {"BinanceBackfillErrorOnSecondPage", &BINANCE, backfill, 1500, 100, &BINANCE_ERROR, {500}},
    {"BinanceBackfillBadRowOnSecondPage", &BINANCE, backfill, 1500, 100, &BINANCE_BAD_ROW, {500}},
    {"BinanceNewSymbolKilled", &BINANCE, new_symbol, 1500, 0, &KILLED, {500}},
    {"BinanceNewSymbolErrorOnSecondPage", &BINANCE, new_symbol, 1500, 0, &BINANCE_ERROR, {500}},
    {"OkxUpdate", &OKX, update, 600, 100, &ANSWERED, {200}},
    {"OkxUpdateErrorOnSecondPage", &OKX, update, 600, 100, &OKX_ERROR, {200}},
    {"OkxUpdateGoingBackwards", &OKX, update, 1300, 500, &GOING_BACKWARDS, {900}},
    {"OkxNewSymbol", &OKX, new_symbol, 600, 0, &ANSWERED, {200, 120}, 20},
    {"OkxNewSymbolErrorOnSecondPage", &OKX, new_symbol, 600, 0, &OKX_ERROR, {200}, 20},
    {"BybitUpdate", &BYBIT, update, 300, 50, &ANSWERED, {100}},
    {"BybitUpdateErrorOnSecondPage", &BYBIT, update, 300, 50, &BYBIT_ERROR, {100}},
    {"BybitUpdateGoingBackwards", &BYBIT, update, 650, 250, &GOING_BACKWARDS, {450}},
    {"BybitNewSymbol", &BYBIT, new_symbol, 300, 0, &ANSWERED, {100, 0}},
    {"BybitNewSymbolErrorOnSecondPage", &BYBIT, new_symbol, 300, 0, &BYBIT_ERROR, {100}},
    {"GateUpdate", &GATE, update, 1500, 100, &ANSWERED, {500}},
    {"GateUpdateErrorOnSecondPage", &GATE, update, 1500, 100, &GATE_ERROR, {500}},
    {"GateUpdateGoingBackwards", &GATE, update, 2500, 1200, &GOING_BACKWARDS, {1500}},
    {"GateBackfillErrorOnSecondPage", &GATE, backfill, 1500, 100, &GATE_ERROR, {500}},
    {"GateNewSymbol", &GATE, new_symbol, 1300, 0, &ANSWERED, {300, 0}},
    {"GateNewSymbolErrorOnSecondPage", &GATE, new_symbol, 1300, 0, &GATE_ERROR, {300}},
    {"BitgetUpdate", &BITGET, update, 250, 50, &ANSWERED, {149, 49}},
    {"BitgetUpdateKilled", &BITGET, update, 250, 50, &KILLED, {149}},
    {"BitgetUpdateErrorOnSecondPage", &BITGET, update, 250, 50, &BITGET_ERROR, {149}},
    {"BitgetUpdateGoingBackwards", &BITGET, update, 260, 120, &GOING_BACKWARDS, {159}},
    {"BitgetNewSymbol", &BITGET, new_symbol, 300, 0, &ANSWERED, {199, 99, 29}},
    {"BitgetNewSymbolErrorOnSecondPage", &BITGET, new_symbol, 300, 0, &BITGET_ERROR, {199}},
};

INSTANTIATE_TEST_SUITE_P(Fetch, HistoryInOneTransaction, ::testing::ValuesIn(HISTORIES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
