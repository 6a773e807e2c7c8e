// End to end: the real tool fetching from the local mock exchange.

#include <algorithm>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {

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

// One run over both APIs, with a period start and no end: every listed row
// from the start on is stored once, at its rounded time; delivery contracts
// leave nothing; COIN-M is done before USD-M begins; each committed page is
// followed by a second's pause.
TEST(Fetch, BackfillStoresTheExchangeHistoryCoinMFirst) {
  const auto base = latest_funding_boundary();
  const auto start = base - 6 * INTERVAL;
  // The row due at the start comes 1 ms late and still belongs to the window;
  // the one before it (9 ms late) does not.
  const mock_exchange mock(mock_config(
      {perpetual("BTCUSD_PERP", base - 9 * INTERVAL, 8, {0, 3, 9, 1, 7}), delivery("BTCUSD_250328"),
       perpetual("ETHUSD_PERP", base - 5 * INTERVAL, 5, {0, 2})},
      {perpetual("BTCUSDT", base - 10 * INTERVAL, 10, {1, 0, 0, 4}),
       perpetual("ETHUSDT", base - 4 * INTERVAL, 3, {5}), delivery("BTCUSDT_250328"),
       perpetual("SOLUSDT", base - 4 * INTERVAL, 3)}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto before = now_ms();
  const auto run = mock.run_dozozur(fetch_args(db, {"btc", "eth"}, {.start_ms = start}));
  const auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", start),
                                 expected_fundings(mock, "dapi", "ETHUSD_PERP", start),
                                 expected_fundings(mock, "fapi", "BTCUSDT", start),
                                 expected_fundings(mock, "fapi", "ETHUSDT", start)}));

  // ETHUSD_PERP's oldest row is exactly on time, so asking up to it brings it
  // back and nothing older; ETHUSDT's comes 5 ms late, so that page is empty.
  const std::vector<expected_request> expected{
      {"dapi", ""},
      {"dapi", "BTCUSD_250328"},
      {"dapi", "BTCUSD_PERP"},
      {"dapi", "ETHUSD_PERP"},
      {"dapi", "ETHUSD_PERP", base - 5 * INTERVAL},
      {"fapi", ""},
      {"fapi", "BTCUSDT"},
      {"fapi", "BTCUSDT_250328"},
      {"fapi", "ETHUSDT"},
      {"fapi", "ETHUSDT", base - 4 * INTERVAL},
  };
  const auto requests = mock.requests();
  EXPECT_EQ(targets(requests), expected_targets(expected, requests, before, after));
  for (const auto &request : requests)
    EXPECT_EQ(request.method, "GET");

  // The requests that follow a committed page.
  ASSERT_EQ(requests.size(), expected.size());
  for (const std::size_t next : {3, 4, 5, 7, 9})
    EXPECT_GE(requests[next].milliseconds - requests[next - 1].milliseconds, 1000)
        << requests[next].target;

  const auto messages = log_messages(run.out);
  EXPECT_TRUE(contains(messages, "Fetching COIN-M symbols list from Binance API endpoint..."));
  EXPECT_TRUE(contains(messages,
                       "Fundings will be requested for symbols: BTCUSD_250328, BTCUSD_PERP, "
                       "ETHUSD_PERP"));
  EXPECT_TRUE(contains(messages, "Fetching USD-M symbols list from Binance API endpoint..."));
  EXPECT_TRUE(contains(messages,
                       "Fundings will be requested for symbols: BTCUSDT, BTCUSDT_250328, ETHUSDT"));
  EXPECT_TRUE(logs_window_until_now(messages, "ETHUSD_PERP", utc_text(start), before, after));
  EXPECT_TRUE(logs_window_until_now(messages, "BTCUSDT", utc_text(start), before, after));
}

// Both bounds given: the first request ends exactly at the period end, and
// the rows before the period start are not stored.
TEST(Fetch, WindowFromPeriodStartToPeriodEnd) {
  const auto base = latest_funding_boundary();
  const auto start = base - 12 * INTERVAL;
  const auto end = base - 6 * INTERVAL;
  const mock_exchange mock(mock_config({perpetual("BTCUSD_PERP", base - 20 * INTERVAL, 19, {0, 4})},
                                       {perpetual("ETHUSDT", base - 20 * INTERVAL, 19)}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = start, .end_ms = end}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "dapi", "BTCUSD_PERP", start, end));
  EXPECT_EQ(targets(mock.requests()),
            (std::vector<std::string>{exchange_info_target("dapi"),
                                      funding_target("dapi", "BTCUSD_PERP", end),
                                      exchange_info_target("fapi")}));
  const auto messages = log_messages(run.out);
  EXPECT_TRUE(contains(messages, "Fetching fundings for symbol BTCUSD_PERP in range " +
                                     utc_text(start) + " - " + utc_text(end) + "..."));
  EXPECT_TRUE(contains(messages, "Fundings will be requested for symbols: "));
}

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

} // namespace
} // namespace zolvan::testing
