// End to end: a daily update of Binance USD-M with --bulk-update, from the
// mock's pages of every symbol (its funding rate without a symbol): what it
// stores equals the update one symbol at a time; a symbol the pages do not
// confirm (left out, a row that cannot be read, a row in the future, a row
// whose symbol cannot be read, pages cut at one instant) is fetched one by
// one; a failed page ends the API's fetch with nothing of the pages stored;
// with nothing stored the option changes nothing.

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/mock_venues.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"
#include "support/venue_answers.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

constexpr std::int64_t BULK_DEPTH_MS = 72 * HOUR_MS;
// A year of 365.2425 days, thirty times: a first fetch's reach.
constexpr std::int64_t THIRTY_YEARS_MS = 946'708'560'000;
const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";

json hourly(const std::string &symbol, std::int64_t first_ms, std::size_t count,
            const std::vector<int> &jitter_ms = {0}) {
  auto entry = perpetual(symbol, first_ms, count, jitter_ms);
  entry["intervalHours"] = 1;
  return entry;
}

/// A rule for the pages of every symbol (no symbol named) with `members`.
json every_symbol_fault(json members) {
  members.update({{"api", "fapi"}, {"endpoint", "fundingRate"}, {"symbol", nullptr}});
  return members;
}

/// Stores the mock's USD-M rows of each symbol up to its time in `latest`,
/// as earlier runs left them; returns what was stored.
std::vector<stored_funding> store_up_to(const std::filesystem::path &db, const mock_exchange &mock,
                                        const std::map<std::string, std::int64_t> &latest) {
  sqlite_file store(db);
  store.create_fundings_table();
  std::vector<std::vector<stored_funding>> parts;
  for (const auto &[symbol, until_ms] : latest) {
    parts.push_back(expected_fundings(mock, "fapi", symbol, 0, until_ms));
    for (const auto &row : parts.back())
      store.insert_funding(row.exchange, row.symbol, row.ts, row.rate);
  }
  return concatenated_sorted(parts);
}

/// The whole USD-M history of `symbols`, as the store keeps it.
std::vector<stored_funding> whole_histories(const mock_exchange &mock,
                                            const std::vector<std::string> &symbols) {
  std::vector<std::vector<stored_funding>> parts;
  for (const auto &symbol : symbols)
    parts.push_back(expected_fundings(mock, "fapi", symbol, 0));
  return concatenated_sorted(parts);
}

std::vector<std::string> bulk_args(const std::filesystem::path &db,
                                   const std::vector<std::string> &symbols) {
  auto args = fetch_args(db, symbols);
  args.emplace_back("--bulk-update");
  return args;
}

/// The log messages of the USD-M fetch after its list: the pages of every
/// symbol and the symbols fetched one by one.
std::vector<std::string> fetch_lines(const std::string &out) {
  std::vector<std::string> lines;
  for (const auto &message : log_messages(out))
    if ((message.starts_with("Fetching") && message.find(" list from ") == std::string::npos) ||
        message.starts_with("Confirmed "))
      lines.push_back(message);
  return lines;
}

std::int64_t sent(const logged_request &request, const char *name) {
  return std::stoll(request.query().at(name));
}

/// The request for the page of every symbol from `start_ms` to `end_ms`.
std::string every_symbol_target(std::int64_t start_ms, std::int64_t end_ms) {
  return "/fapi/v1/fundingRate?endTime=" + std::to_string(end_ms) +
         "&limit=1000&startTime=" + std::to_string(start_ms);
}

/// The line that begins the pages of every symbol.
std::string pages_line(std::size_t symbols, std::int64_t start_ms, std::int64_t end_ms) {
  return "Fetching USD-M fundings of " + std::to_string(symbols) + " symbols in range " +
         utc_text(start_ms) + " - " + utc_text(end_ms) + " in pages of every symbol...";
}

/// The line that begins the update of `symbol` from `from_ms`, whose
/// request is `request`.
std::string symbol_line(const std::string &symbol, std::int64_t from_ms,
                        const logged_request &request) {
  return "Fetching fundings for symbol " + symbol + " in range " + utc_text(from_ms) + " - " +
         utc_text(sent(request, "endTime")) + "...";
}

// A market of hourly contracts, a little more than a page of rows within the
// pages' 72 hours, with a symbol of each kind an update meets: ADAUSDT and
// BTCUSDT stored up to within the pages (jittered times, rounded as
// stored), DOTUSDT trading but stored up to before them, ETHUSDT settling
// (its history ended before them), SOLUSDT with nothing stored, and
// contracts not selected.
struct market {
  std::int64_t hour = now_ms() / HOUR_MS * HOUR_MS;
  json config;
  std::map<std::string, std::int64_t> latest;
  std::vector<std::string> selected{"ada", "btc", "dot", "eth", "sol"};

  market() {
    std::vector<json> fapi{hourly("ADAUSDT", hour - 199 * HOUR_MS, 200, {0, 3, 11}),
                           hourly("BTCUSDT", hour - 199 * HOUR_MS, 200, {5}),
                           hourly("DOTUSDT", hour - 199 * HOUR_MS, 200),
                           perpetual("ETHUSDT", hour - 180 * HOUR_MS, 10),
                           hourly("SOLUSDT", hour - 199 * HOUR_MS, 200),
                           hourly("XRPUSDT", hour - 199 * HOUR_MS, 200)};
    fapi[3]["status"] = "SETTLING";
    for (int i = 0; i < 12; ++i)
      fapi.push_back(hourly("F" + std::to_string(i) + "USDT", hour - 99 * HOUR_MS, 100));
    config = mock_config({}, fapi);
    latest = {{"ADAUSDT", hour - 60 * HOUR_MS},
              {"BTCUSDT", hour - 30 * HOUR_MS},
              {"DOTUSDT", hour - 100 * HOUR_MS},
              {"ETHUSDT", hour - 108 * HOUR_MS}};
  }
};

/// The funding time of the last row of the first page from `start_ms` to
/// `end_ms`: where the second page starts.
std::int64_t first_page_end(const mock_exchange &mock, std::int64_t start_ms, std::int64_t end_ms) {
  std::vector<std::int64_t> times;
  for (const auto &[symbol, rows] : mock.history("fapi"))
    for (const auto &row : rows)
      if (row.funding_time >= start_ms && row.funding_time <= end_ms)
        times.push_back(row.funding_time);
  std::sort(times.begin(), times.end());
  EXPECT_GT(times.size(), PAGE_ROWS);
  return times.at(PAGE_ROWS - 1);
}

TEST(BulkUpdate, StoresWhatTheUpdateOneSymbolAtATimeStores) {
  const market m;
  const mock_exchange mock(m.config);
  const temp_dir work;
  const auto one_at_a_time = work.path() / "one_at_a_time.db";
  const auto bulk = work.path() / "bulk.db";
  store_up_to(one_at_a_time, mock, m.latest);
  store_up_to(bulk, mock, m.latest);

  // With --backfill-new, as the daily job runs: SOLUSDT's whole history
  // follows one symbol at a time as ever.
  auto per_symbol_args = fetch_args(one_at_a_time, m.selected);
  per_symbol_args.emplace_back("--backfill-new");
  auto args = bulk_args(bulk, m.selected);
  args.emplace_back("--backfill-new");
  const auto per_symbol = mock.run_dozozur(per_symbol_args);
  ASSERT_EQ(per_symbol.status, 0) << per_symbol.out;
  const auto asked_before = mock.requests().size();
  const auto before = now_ms();
  const auto run = mock.run_dozozur(args);
  const auto after = now_ms();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  const auto stored = stored_fundings(bulk);
  EXPECT_EQ(stored, stored_fundings(one_at_a_time));
  EXPECT_EQ(stored, whole_histories(mock, {"ADAUSDT", "BTCUSDT", "DOTUSDT", "ETHUSDT", "SOLUSDT"}));

  // Two pages from 72 hours before now, the second from the first's newest
  // time; then DOTUSDT alone, and SOLUSDT's history back to its first row.
  // The settling ETHUSDT is not asked.
  const auto all = mock.requests();
  const std::vector<logged_request> requests(
      all.begin() + static_cast<std::ptrdiff_t>(asked_before), all.end());
  ASSERT_EQ(requests.size(), 7U) << ::testing::PrintToString(targets(requests));
  const auto end = sent(requests[2], "endTime");
  EXPECT_GE(end, before);
  EXPECT_LE(end, after);
  const auto start = end - BULK_DEPTH_MS;
  EXPECT_EQ(targets(requests), (std::vector<std::string>{
                                   exchange_info_target("dapi"), exchange_info_target("fapi"),
                                   every_symbol_target(start, end),
                                   every_symbol_target(first_page_end(mock, start, end), end),
                                   funding_target("fapi", "DOTUSDT", sent(requests[4], "endTime")),
                                   funding_target("fapi", "SOLUSDT", sent(requests[5], "endTime")),
                                   funding_target("fapi", "SOLUSDT", m.hour - 199 * HOUR_MS)}));
  for (std::size_t i : {3, 4, 5})
    EXPECT_GE(requests[i].milliseconds - requests[i - 1].milliseconds, 1000) << i;

  EXPECT_EQ(
      fetch_lines(run.out),
      (std::vector<std::string>{
          pages_line(2, start, end), "Confirmed 2 of 2 symbols from 2 pages of every symbol",
          "Fetching 1 symbols one by one: DOTUSDT",
          symbol_line("DOTUSDT", m.latest.at("DOTUSDT"), requests[4]),
          symbol_line("SOLUSDT", sent(requests[5], "endTime") - THIRTY_YEARS_MS, requests[5])}))
      << run.out;
}

struct unconfirmed_case {
  const char *name;
  json fault;
  std::size_t confirmed;
  std::vector<std::string> one_by_one;
};

void PrintTo(const unconfirmed_case &c, std::ostream *out) {
  *out << c.name;
}

class Unconfirmed : public ::testing::TestWithParam<unconfirmed_case> {};

// ADAUSDT and BTCUSDT, hourly, stored up to ten hours ago: their rows come
// on one page, by time and then by symbol, each symbol's latest stored row
// first (ADAUSDT's at 0, BTCUSDT's at 1). The fault spoils only the page of
// every symbol: the one-by-one fetch gets the rows as they are.
TEST_P(Unconfirmed, IsFetchedOneByOneAndTheRestFromThePages) {
  const auto &c = GetParam();
  const auto hour = now_ms() / HOUR_MS * HOUR_MS;
  const auto latest = hour - 10 * HOUR_MS;
  auto config = mock_config(
      {}, {hourly("ADAUSDT", hour - 29 * HOUR_MS, 30), hourly("BTCUSDT", hour - 29 * HOUR_MS, 30)});
  config["faults"] = {c.fault};
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  store_up_to(db, mock, {{"ADAUSDT", latest}, {"BTCUSDT", latest}});

  const auto run = mock.run_dozozur(bulk_args(db, {"ada", "btc"}));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_EQ(stored_fundings(db), whole_histories(mock, {"ADAUSDT", "BTCUSDT"}));

  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 3 + c.one_by_one.size())
      << ::testing::PrintToString(targets(requests));
  const auto end = sent(requests[2], "endTime");
  EXPECT_EQ(requests[2].target, every_symbol_target(latest - 1000, end));
  std::string joined;
  std::vector<std::string> lines{pages_line(2, latest - 1000, end),
                                 "Confirmed " + std::to_string(c.confirmed) +
                                     " of 2 symbols from 1 pages of every symbol",
                                 ""};
  for (std::size_t i = 0; i < c.one_by_one.size(); ++i) {
    const auto &request = requests[3 + i];
    EXPECT_EQ(request.target, funding_target("fapi", c.one_by_one[i], sent(request, "endTime")));
    lines.push_back(symbol_line(c.one_by_one[i], latest, request));
    joined += (i ? ", " : "") + c.one_by_one[i];
  }
  lines[2] = "Fetching " + std::to_string(c.one_by_one.size()) + " symbols one by one: " + joined;
  EXPECT_EQ(fetch_lines(run.out), lines) << run.out;
}

const unconfirmed_case UNCONFIRMED[] = {
    {"LeftOutOfThePages",
     every_symbol_fault({{"kind", "left_out"}, {"symbols", {"BTCUSDT"}}}),
     1,
     {"BTCUSDT"}},
    // Its latest stored row, whose rate is read: the one that confirms it.
    {"RateUnreadable",
     every_symbol_fault(
         {{"kind", "bad_element"}, {"index", 1}, {"member", "fundingRate"}, {"value", "x"}}),
     1,
     {"BTCUSDT"}},
    {"TimeUnreadable",
     every_symbol_fault(
         {{"kind", "bad_element"}, {"index", 3}, {"member", "fundingTime"}, {"value", "soon"}}),
     1,
     {"BTCUSDT"}},
    {"RowInTheFuture",
     every_symbol_fault({{"kind", "bad_element"},
                         {"index", 3},
                         {"member", "fundingTime"},
                         {"value", now_ms() + 48 * HOUR_MS}}),
     1,
     {"BTCUSDT"}},
    // Any symbol's row may be missing: none is confirmed.
    {"SymbolUnreadable",
     every_symbol_fault(
         {{"kind", "bad_element"}, {"index", 0}, {"member", "symbol"}, {"value", 7}}),
     0,
     {"ADAUSDT", "BTCUSDT"}},
};

INSTANTIATE_TEST_SUITE_P(BulkUpdate, Unconfirmed, ::testing::ValuesIn(UNCONFIRMED),
                         [](const auto &info) { return std::string(info.param.name); });

struct failed_page_case {
  const char *name;
  json fault;
  exception_report report;
  /// The store refuses this symbol's rows, after the pages.
  std::string refused = "";
};

void PrintTo(const failed_page_case &c, std::ostream *out) {
  *out << c.name;
}

class FailedPage : public ::testing::TestWithParam<failed_page_case> {};

// The second page fails, or the store the pages' rows: the API's fetch ends,
// reported as a symbol's page with that answer, or its store, is, and
// nothing of the pages is stored, although the first confirmed symbols.
TEST_P(FailedPage, EndsTheFetchWithNothingOfThePagesStored) {
  const auto &c = GetParam();
  market m;
  if (!c.fault.is_null()) m.config["faults"] = {c.fault};
  const mock_exchange mock(m.config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto earlier = store_up_to(db, mock, m.latest);
  // BTCUSDT's rows come after ADAUSDT's, which only one transaction for
  // both leaves unstored.
  if (!c.refused.empty())
    sqlite_file(db).execute("CREATE TRIGGER refuse BEFORE INSERT ON fundings WHEN NEW.symbol = '" +
                            c.refused + "' BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END");

  const auto run = mock.run_dozozur(bulk_args(db, m.selected));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(reports_in(run.out), std::vector<exception_report>{c.report}) << run.out;
  EXPECT_EQ(stored_fundings(db), earlier);
  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 4U) << ::testing::PrintToString(targets(requests));
  const auto end = sent(requests[2], "endTime");
  std::vector<std::string> lines{pages_line(2, end - BULK_DEPTH_MS, end)};
  if (!c.refused.empty())
    lines.emplace_back("Confirmed 2 of 2 symbols from 2 pages of every symbol");
  EXPECT_EQ(fetch_lines(run.out), lines) << run.out;
}

const failed_page_case FAILED_PAGES[] = {
    {"Limit",
     every_symbol_fault({{"kind", "too_many_requests"}, {"page", 2}}),
     {NO_FUNDINGS, TOO_MANY_REQUESTS_BODY, {FETCH, FETCH}}},
    {"ServerFailure",
     every_symbol_fault({{"kind", "html_error"}, {"status", 500}, {"page", 2}}),
     {not_json_message('<'), HTML_BODY, {FETCH, FETCH}}},
    // Not the venue's refusal, yet the pages cannot go on without it.
    {"NotJson",
     every_symbol_fault({{"kind", "not_json"}, {"page", 2}}),
     {not_json_message('S'), "Service busy", {FETCH, FETCH}}},
    {"StoreRefuses",
     json(),
     {"refused by a trigger",
      "",
      {"zolvan::fetcher::Database::insert_funding()", FETCH + "::insert_funding", FETCH}},
     "BTCUSDT"},
};

INSTANTIATE_TEST_SUITE_P(BulkUpdate, FailedPage, ::testing::ValuesIn(FAILED_PAGES),
                         [](const auto &info) { return std::string(info.param.name); });

// More rows at one funding time than a page holds: the second page, from
// that time, brings the first again. The pages stop there: the symbol
// confirmed on the first is stored, and both are fetched one by one on from
// what is stored.
TEST(BulkUpdate, PagesCutAtOneInstantLeaveEverySymbolToBeFetchedOneByOne) {
  const auto last = latest_funding_boundary();
  std::vector<json> fapi;
  for (int i = 0; i <= 1000; ++i)
    fapi.push_back(perpetual(fmt::format("C{:04}USDT", i), last - 2 * FUNDING_INTERVAL_MS, 3));
  const mock_exchange mock(mock_config({}, fapi));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto latest = last - FUNDING_INTERVAL_MS;
  store_up_to(db, mock, {{"C0000USDT", latest}, {"C1000USDT", latest}});

  const auto run = mock.run_dozozur(bulk_args(db, {"c0000usdt", "c1000usdt"}));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_EQ(stored_fundings(db), whole_histories(mock, {"C0000USDT", "C1000USDT"}));

  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 6U) << ::testing::PrintToString(targets(requests));
  const auto end = sent(requests[2], "endTime");
  EXPECT_EQ(requests[2].target, every_symbol_target(latest - 1000, end));
  EXPECT_EQ(requests[3].target, every_symbol_target(latest, end));
  EXPECT_EQ(requests[4].target, funding_target("fapi", "C0000USDT", sent(requests[4], "endTime")));
  EXPECT_EQ(requests[5].target, funding_target("fapi", "C1000USDT", sent(requests[5], "endTime")));
  EXPECT_EQ(fetch_lines(run.out),
            (std::vector<std::string>{pages_line(2, latest - 1000, end),
                                      "Confirmed 1 of 2 symbols from 2 pages of every symbol",
                                      "Fetching 2 symbols one by one: C0000USDT, C1000USDT",
                                      symbol_line("C0000USDT", latest, requests[4]),
                                      symbol_line("C1000USDT", latest, requests[5])}))
      << run.out;
}

// Nothing stored for any selected symbol: the run prints and asks what it
// does without the option.
TEST(BulkUpdate, WithNothingStoredChangesNothing) {
  const auto first = first_of_latest(3);
  const mock_exchange mock(
      mock_config({perpetual("BTCUSD_PERP", first, 3)}, {perpetual("BTCUSDT", first, 3)}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto without = mock.run_dozozur(fetch_args(db, {"btc"}));
  const auto asked_without = targets(mock.requests());
  const auto with = mock.run_dozozur(bulk_args(db, {"btc"}));
  const auto asked = targets(mock.requests());
  EXPECT_EQ(with.status, without.status);
  EXPECT_EQ(mask_timestamps(with.out), mask_timestamps(without.out));
  EXPECT_EQ(asked,
            (std::vector<std::string>{exchange_info_target("dapi"), exchange_info_target("fapi"),
                                      exchange_info_target("dapi"), exchange_info_target("fapi")}));
  EXPECT_EQ(asked_without.size(), 2U);
  EXPECT_TRUE(stored_fundings(db).empty());
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
