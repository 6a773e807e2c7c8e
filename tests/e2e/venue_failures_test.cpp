// End to end: the update and new-symbol fetches of OKX and Bybit that keep a
// symbol's history in one transaction.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/recorded.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {

using nlohmann::json;

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;

const std::string OKX_FETCH = "zolvan::fetcher::okx::fetch_fundings()";
const std::string BYBIT_FETCH = "zolvan::fetcher::bybit::fetch_fundings()";

const std::string OKX_UNKNOWN_INSTRUMENT = "okx_error_51001_unknown_instId_2026-09-26.json";
const std::string BYBIT_SYMBOL_INVALID = "bybit_error_10001_symbol_invalid_2026-09-25.json";

/// `report` with the console's line wrapping taken out of its texts, so that
/// it compares with the bodies as sent.
exception_report unwrapped(exception_report report) {
  for (auto *text : {&report.message, &report.original_message}) {
    std::string joined;
    for (std::size_t at = 0; at < text->size(); ++at) {
      if (text->compare(at, 3, "\n  ") == 0) {
        at += 2;
        continue;
      }
      joined += (*text)[at];
    }
    *text = joined;
  }
  return report;
}

std::vector<exception_report> unwrapped_reports(const std::string &output) {
  auto reports = reports_in(output);
  std::transform(reports.begin(), reports.end(), reports.begin(), unwrapped);
  return reports;
}

exception_report error_code(const std::string &venue, const std::string &code,
                            const std::string &body, const std::string &location,
                            const std::string &fetch) {
  return {venue + " API endpoint returned error code " + code, body, {location, fetch}};
}

/// A venue as the history tests fetch it: one contract, its lists, its pages.
struct venue_history {
  std::string exchange; // the --exchanges value, and the mock's history
  std::string symbol;
  std::int64_t interval;
  std::size_t page_rows;
  std::vector<std::string> lists; // the targets that read the contract lists
  std::string fetch;              // the report location
  std::string error_file;         // a recorded error answer of its history
  std::string error_code;
};

const venue_history OKX_HOURLY{
    "okx",     "BTC-USDT-SWAP",        HOUR_MS, 400, {okx_instruments_target()},
    OKX_FETCH, OKX_UNKNOWN_INSTRUMENT, "51001"};
const venue_history BYBIT_LINEAR{
    "bybit",
    "BTCUSDT",
    INTERVAL,
    200,
    {bybit_instruments_target("inverse"), bybit_instruments_target("linear"),
     bybit_instruments_target("linear", "first%3DBTCUSDT%26last%3DBTCUSDT")},
    BYBIT_FETCH,
    BYBIT_SYMBOL_INVALID,
    "10001"};

std::string history_target(const venue_history &venue, std::int64_t end_ms) {
  return venue.exchange == "okx" ? okx_funding_target(venue.symbol, end_ms)
                                 : bybit_funding_target("linear", venue.symbol, end_ms);
}

enum class second_page { normal, error_answer, going_backwards };

struct history_case {
  const char *name;
  const venue_history *venue;
  bool new_symbol; // else an update after a backfill of the `stored` oldest rows
  std::size_t rows;
  std::size_t stored;
  int depth_days; // of OKX's history
  second_page second;
  std::vector<std::size_t> page_ends; // the rows whose times end the pages after the first
};

void PrintTo(const history_case &c, std::ostream *out) {
  *out << c.name;
}

class VenueHistoryInOneTransaction : public ::testing::TestWithParam<history_case> {};

// An update (a run without period bounds after a backfill, the mock's history
// grown meanwhile) and the first fetch of a new symbol (--backfill-new) page
// back to the latest stored funding, or through all the venue serves, and
// store the symbol's pages in one transaction: a failing second page, or one
// that goes back past the latest stored funding, leaves nothing of the fetch.
TEST_P(VenueHistoryInOneTransaction, StoresAllOrNothingOfTheSymbol) {
  const auto &c = GetParam();
  const auto &venue = *c.venue;
  const std::int64_t last = now_ms() / venue.interval * venue.interval;
  const std::int64_t first = last - static_cast<std::int64_t>(c.rows - 1) * venue.interval;
  // OKX's present fixed between two rows: what its depth serves is certain.
  const std::int64_t okx_now = last + venue.interval / 2;
  const auto config = [&](std::size_t count, const std::vector<json> &faults) {
    auto contract = venue.exchange == "okx" ? okx_swap(venue.symbol, first, count)
                                            : bybit_perpetual(venue.symbol, first, count);
    contract["intervalHours"] = venue.interval / HOUR_MS;
    auto settings = venue.exchange == "okx" ? with_venues(mock_config({}, {}), {contract}, {}, {})
                                            : with_venues(mock_config({}, {}), {}, {}, {contract});
    settings["okx"]["depthDays"] = c.depth_days;
    settings["nowMs"] = okx_now;
    if (!faults.empty()) settings["faults"] = faults;
    return settings;
  };
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  std::vector<std::string> args{"--get", "fundings",  "--exchanges", venue.exchange,
                                "--db",  db.string(), "--symbols",   "btc"};

  std::vector<stored_funding> before;
  if (!c.new_symbol) {
    const mock_exchange earlier(config(c.stored, {}));
    auto backfill = args;
    backfill.insert(backfill.end(), {"--period-start", utc_text(first)});
    const auto run = earlier.run_dozozur(backfill);
    ASSERT_EQ(run.status, 0) << run.out;
    before = expected_fundings(earlier, venue.exchange, venue.symbol, first);
    ASSERT_EQ(before.size(), c.stored);
    ASSERT_EQ(stored_fundings(db), before);
  } else {
    args.push_back("--backfill-new");
  }

  std::vector<json> faults;
  if (c.second == second_page::error_answer)
    faults.push_back(
        {{"kind", "recorded"}, {"file", venue.error_file}, {"symbol", venue.symbol}, {"page", 2}});
  if (c.second == second_page::going_backwards)
    faults.push_back({{"kind", "ignores_end_time"}, {"symbol", venue.symbol}, {"page", 2}});
  const mock_exchange mock(config(c.rows, faults));
  const auto history = mock.history(venue.exchange).at(venue.symbol);
  const auto start = now_ms();
  const auto run = mock.run_dozozur(args);
  const auto end = now_ms();
  ASSERT_EQ(run.status, 0) << run.out;

  std::vector<exception_report> reports;
  if (c.second == second_page::error_answer)
    reports.push_back(error_code(venue.exchange == "okx" ? "OKX" : "Bybit", venue.error_code,
                                 recorded_answer(venue.error_file), venue.fetch, venue.fetch));
  if (c.second == second_page::going_backwards)
    reports.push_back(
        {"Exchange returned fundings older than the latest stored one",
         "newest received: " + utc_text(history.at(venue.page_rows - 1).funding_time) +
             ", latest stored: " + utc_text(before.back().ts),
         {venue.fetch, venue.fetch}});
  EXPECT_EQ(unwrapped_reports(run.out), reports) << run.out;

  const auto served_from = venue.exchange == "okx" ? okx_now - c.depth_days * 24 * HOUR_MS : 0;
  EXPECT_EQ(stored_fundings(db),
            c.second == second_page::normal
                ? expected_fundings(mock, venue.exchange, venue.symbol, served_from)
                : before);

  // The first page ends at the run's present (OKX: one millisecond past it).
  const auto requests = mock.requests();
  ASSERT_GT(requests.size(), venue.lists.size()) << run.out;
  const auto first_end = std::stoll(
      requests[venue.lists.size()].query().at(venue.exchange == "okx" ? "after" : "endTime"));
  const std::int64_t past = venue.exchange == "okx" ? 1 : 0;
  EXPECT_GE(first_end, start + past);
  EXPECT_LE(first_end, end + past);
  auto expected = venue.lists;
  expected.push_back(history_target(venue, first_end));
  for (const auto row : c.page_ends)
    expected.push_back(history_target(venue, history.at(row).funding_time));
  EXPECT_EQ(targets(requests), expected);
}

// OKX: hourly rows, 400 a page; Bybit: every eight hours, 200 a page, its end
// time inclusive.
INSTANTIATE_TEST_SUITE_P(
    Fetch, VenueHistoryInOneTransaction,
    ::testing::Values(
        // 500 new rows: 400 (rows 200-599), then down to the oldest.
        history_case{"OkxUpdate", &OKX_HOURLY, false, 600, 100, 90, second_page::normal, {200}},
        history_case{"OkxUpdateErrorOnSecondPage",
                     &OKX_HOURLY,
                     false,
                     600,
                     100,
                     90,
                     second_page::error_answer,
                     {200}},
        // The second page holds the oldest 400 rows, all before the 500th.
        history_case{"OkxUpdateGoingBackwards",
                     &OKX_HOURLY,
                     false,
                     1300,
                     500,
                     90,
                     second_page::going_backwards,
                     {900}},
        // 20 days served: rows 120-599; then an empty page.
        history_case{
            "OkxNewSymbol", &OKX_HOURLY, true, 600, 0, 20, second_page::normal, {200, 120}},
        history_case{"OkxNewSymbolErrorOnSecondPage",
                     &OKX_HOURLY,
                     true,
                     600,
                     0,
                     20,
                     second_page::error_answer,
                     {200}},
        history_case{"BybitUpdate", &BYBIT_LINEAR, false, 300, 50, 90, second_page::normal, {100}},
        history_case{"BybitUpdateErrorOnSecondPage",
                     &BYBIT_LINEAR,
                     false,
                     300,
                     50,
                     90,
                     second_page::error_answer,
                     {100}},
        history_case{"BybitUpdateGoingBackwards",
                     &BYBIT_LINEAR,
                     false,
                     650,
                     250,
                     90,
                     second_page::going_backwards,
                     {450}},
        // Rows 100-299, 0-100, then the oldest again.
        history_case{
            "BybitNewSymbol", &BYBIT_LINEAR, true, 300, 0, 90, second_page::normal, {100, 0}},
        history_case{"BybitNewSymbolErrorOnSecondPage",
                     &BYBIT_LINEAR,
                     true,
                     300,
                     0,
                     90,
                     second_page::error_answer,
                     {100}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zolvan::testing
