// End to end: the audit of a stored funding history by the real binary, on
// stores prepared beside the tool, on one filled from the mock exchange with
// rows then deleted, and on one another process locks.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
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

const std::string MAIN = "zolvan::fetcher::main()";

/// A store of several symbols, prepared beside the tool, and audits of it by
/// runs in its directory.
class AuditOfAPreparedStore : public ::testing::Test {
protected:
  void SetUp() override {
    sqlite_file db(dir.path() / "funding.db");
    db.create_fundings_table();
    db.execute("BEGIN");
    const auto march = utc_milliseconds(2024, 3, 1, 0);
    for (int row = 0; row < 10; ++row) {
      db.insert_funding(1, "BTCUSDT", march + row * 8 * HOUR_MS, 0.0001);
      db.insert_funding(1, "BTCUSD_PERP", march + row * 8 * HOUR_MS, 0.0001);
      if (row != 5) db.insert_funding(1, "BTCDOMUSDT", march + row * 8 * HOUR_MS, 0.0001);
    }
    // Only before March.
    for (int row = 0; row < 7; ++row)
      db.insert_funding(1, "ETHUSDT", utc_milliseconds(2024, 2, 1, 0) + row * 4 * HOUR_MS, 0.0001);
    // Another exchange's row, which would be an irregular step of BTCUSDT.
    db.insert_funding(2, "BTCUSDT", march + 3 * HOUR_MS, 0.0009);
    // Bitget's, every four hours.
    for (int row = 0; row < 3; ++row)
      db.insert_funding(5, "BTCUSDT", march + row * 4 * HOUR_MS, 0.0001);
    db.execute("COMMIT");
  }

  process_result audit(const std::vector<std::string> &symbols,
                       const std::vector<std::string> &period) const {
    std::vector<std::string> args{"--audit", "fundings",   "--exchanges", "binance",
                                  "--db",    "funding.db", "--symbols"};
    args.insert(args.end(), symbols.begin(), symbols.end());
    args.insert(args.end(), period.begin(), period.end());
    return run_dozozur(args, {.working_directory = dir.path(), .environment = {}});
  }

  temp_dir dir;
};

TEST_F(AuditOfAPreparedStore, AuditsEachSelectedSymbolOnceInByteOrder) {
  // BTCUSDT contains both filters; ETHUSDT has nothing in the window.
  const auto result = audit({"btc", "USDT"}, {"--period-start", "2024-03-01T00:00:00Z",
                                              "--period-end", "2024-03-05T00:00:00Z"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      log_messages(result.out),
      (std::vector<std::string>{
          "Using database: funding.db", "Auditing fundings...", "  Exchange: binance",
          "  Symbols: btc, usdt", "  Period start: 2024-03-01T00:00:00Z",
          "  Period end: 2024-03-05T00:00:00Z",
          "BTCDOMUSDT: 9 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, every 8h, "
          "1 gap",
          "  missing 1 funding between 2024-03-02T08:00:00Z and 2024-03-03T00:00:00Z",
          "BTCUSDT: 10 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, every 8h, "
          "complete",
          "BTCUSD_PERP: 10 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, every 8h, "
          "complete",
          "Audit: 3 symbols, 29 fundings, 1 gaps, 1 fundings missing, 0 stale"}))
      << result.out;
}

// Each selected exchange in turn, each with exactly the output an audit of it
// alone gives; a bybit with nothing that matches does not alert while the
// others have symbols; with bybit alone it is the audit of nothing.
TEST_F(AuditOfAPreparedStore, AuditsEachExchangeAsAloneAndExitsWithTheWorst) {
  const std::vector<std::string> period{"--period-start", "2024-03-01T00:00:00Z", "--period-end",
                                        "2024-03-01T12:00:00Z"};
  std::vector<std::string> args{"--audit", "fundings", "--exchanges", "bybit",     "binance", "okx",
                                "bitget",  "--db",     "funding.db",  "--symbols", "btcusdt"};
  args.insert(args.end(), period.begin(), period.end());
  const auto all = run_dozozur(args, {.working_directory = dir.path(), .environment = {}});

  const auto header = [](const char *exchange) {
    return std::vector<std::string>{"Auditing fundings...", std::string("  Exchange: ") + exchange,
                                    "  Symbols: btcusdt", "  Period start: 2024-03-01T00:00:00Z",
                                    "  Period end: 2024-03-01T12:00:00Z"};
  };
  std::vector<std::string> expected{"Using database: funding.db"};
  for (auto [exchange, lines] :
       {std::pair<const char *, std::vector<std::string>>{
            "binance",
            {"BTCUSDT: 2 fundings from 2024-03-01T00:00:00Z to 2024-03-01T08:00:00Z, every 8h, "
             "complete",
             "Audit: 1 symbols, 2 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
        {"okx",
         {"BTCUSDT: 1 funding at 2024-03-01T03:00:00Z, complete",
          "Audit: 1 symbols, 1 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
        {"bybit",
         {"No stored fundings match the symbols",
          "Audit: 0 symbols, 0 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
        {"bitget",
         {"BTCUSDT: 3 fundings from 2024-03-01T00:00:00Z to 2024-03-01T08:00:00Z, every 4h, "
          "complete",
          "Audit: 1 symbols, 3 fundings, 0 gaps, 0 fundings missing, 0 stale"}}}) {
    const auto block = header(exchange);
    expected.insert(expected.end(), block.begin(), block.end());
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(log_messages(all.out), expected) << all.out;
  EXPECT_EQ(all.status, 0);

  args[4] = "bybit";
  args[5] = "bybit";
  args[6] = "bybit";
  EXPECT_EQ(run_dozozur(args, {.working_directory = dir.path(), .environment = {}}).status, 1);
}

// The daily job over four venues whose filters match nothing of one venue
// (Hyperliquid's coin BTC contains neither): that venue says so and the job
// passes, unless the run read none of its contract lists (a wrong host).
TEST(Audit, VenueMatchingNothingAlertsOnlyWhenItsListsWereNotRead) {
  const auto latest = latest_funding_boundary();
  const auto first = latest - 4 * FUNDING_INTERVAL_MS;
  const auto config =
      with_hyperliquid(with_venues(mock_config({}, {perpetual("BTCUSDT", first, 5)}),
                                   {okx_swap("BTC-USDT-SWAP", first, 5)}, {},
                                   {bybit_perpetual("BTCUSDT", first, 5)}),
                       {hyperliquid_coin("BTC", latest - 4 * HOUR_MS, 5)});
  const mock_exchange mock(config);
  for (const auto &[hyperliquid_host, status] :
       {std::pair<std::string, int>{"\"$DOZOZUR_HOST\"", 0}, {"127.0.0.1:1", 1}}) {
    const temp_dir work;
    const auto run = mock.run_script(
        "\"$DOZOZUR_BINARY\" --EG-binance-linear-api \"$DOZOZUR_HOST\" --EG-binance-inverse-api "
        "\"$DOZOZUR_HOST\" --EG-okx-api \"$DOZOZUR_HOST\" --EG-bybit-api \"$DOZOZUR_HOST\" "
        "--EG-hyperliquid-api " +
            hyperliquid_host +
            " --get fundings --audit fundings --alert-days 7 --exchanges binance okx bybit "
            "hyperliquid --symbols btcusdt btc-usdt --db \"$1/fundings.db\" --period-start \"$2\"",
        {work.path().string(), utc_text(first)});

    EXPECT_EQ(run.status, status) << hyperliquid_host << run.out;
    // Hyperliquid's list refused, or read and matching nothing.
    EXPECT_EQ(reports_in(run.out).size(), status == 0 ? 0u : 1u) << run.out;
    const auto messages = log_messages(run.out);
    const auto audit_lines = [&](const std::string &exchange) {
      const auto block = std::find(messages.begin(), messages.end(), "  Exchange: " + exchange);
      return block == messages.end() || messages.end() - block < 6
                 ? std::vector<std::string>{}
                 : std::vector<std::string>(block + 4, block + 6);
    };
    EXPECT_EQ(audit_lines("hyperliquid"),
              (std::vector<std::string>{
                  "No stored fundings match the symbols",
                  "Audit: 0 symbols, 0 fundings, 0 gaps, 0 fundings missing, 0 stale"}))
        << run.out;
    for (const char *exchange : {"binance", "okx", "bybit"})
      EXPECT_EQ(audit_lines(exchange).at(1),
                "Audit: 1 symbols, 5 fundings, 0 gaps, 0 fundings missing, 0 stale")
          << exchange << run.out;
  }
}

struct audit_case {
  const char *name;
  std::vector<std::string> symbols;
  std::vector<std::string> period;
  int status;
  std::vector<std::string> lines; // after the header
};

void PrintTo(const audit_case &c, std::ostream *out) {
  *out << c.name;
}

class AuditCases : public AuditOfAPreparedStore,
                   public ::testing::WithParamInterface<audit_case> {};

TEST_P(AuditCases, GivesTheSymbolLinesAndStatus) {
  const auto &c = GetParam();
  const auto result = audit(c.symbols, c.period);
  EXPECT_EQ(result.status, c.status);
  auto messages = log_messages(result.out);
  ASSERT_GE(messages.size(), 6u) << result.out;
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 6, messages.end()), c.lines) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Audit, AuditCases,
    ::testing::Values(
        // The hole of BTCDOMUSDT lies outside.
        audit_case{
            "WindowCutsTheHistories",
            {"btc"},
            {"--period-start", "2024-03-02T20:00:00Z", "--period-end", "2024-03-03T16:00:00Z"},
            0,
            {"BTCDOMUSDT: 2 fundings from 2024-03-03T00:00:00Z to 2024-03-03T08:00:00Z, "
             "every 8h, complete",
             "BTCUSDT: 2 fundings from 2024-03-03T00:00:00Z to 2024-03-03T08:00:00Z, "
             "every 8h, complete",
             "BTCUSD_PERP: 2 fundings from 2024-03-03T00:00:00Z to 2024-03-03T08:00:00Z, "
             "every 8h, complete",
             "Audit: 3 symbols, 6 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
        // Filters are text, not SQL patterns: "c_o" would match BTCDOMUSDT.
        audit_case{"FiltersMatchLiterally",
                   {"c_o", "d_p"},
                   {"--period-end", "2024-03-05T00:00:00Z"},
                   0,
                   {"BTCUSD_PERP: 10 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, "
                    "every 8h, complete",
                    "Audit: 1 symbols, 10 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
        // Staleness does not change the status.
        audit_case{"StaleSymbol",
                   {"eth"},
                   {"--period-end", "2024-03-01T00:00:00Z"},
                   0,
                   {"ETHUSDT: 7 fundings from 2024-02-01T00:00:00Z to 2024-02-02T00:00:00Z, "
                    "every 4h, complete, stale",
                    "Audit: 1 symbols, 7 fundings, 0 gaps, 0 fundings missing, 1 stale"}},
        // An audit of nothing needs a person: a mistyped path or filter.
        audit_case{"NothingInTheWindow",
                   {""},
                   {"--period-start", "2025-01-01T00:00:00Z"},
                   1,
                   {"No stored fundings match the symbols",
                    "Audit: 0 symbols, 0 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
        audit_case{"FiltersMatchNothingStored",
                   {"btc eth"},
                   {},
                   1,
                   {"No stored fundings match the symbols",
                    "Audit: 0 symbols, 0 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
        // The hole's later funding, 2024-03-03T00:00:00Z, two days and a
        // second before the end: older than two days, listed and marked.
        audit_case{"OldGapMarked",
                   {"btcdom"},
                   {"--period-end", "2024-03-05T00:00:01Z", "--alert-days", "2"},
                   0,
                   {"BTCDOMUSDT: 9 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, "
                    "every 8h, 1 gap",
                    "  missing 1 funding between 2024-03-02T08:00:00Z and 2024-03-03T00:00:00Z "
                    "(older than 2 days)",
                    "Audit: 1 symbols, 9 fundings, 1 gaps, 1 fundings missing, 0 stale"}},
        audit_case{"GapAtTheAlertBoundary",
                   {"btcdom"},
                   {"--period-end", "2024-03-05T00:00:00Z", "--alert-days", "2"},
                   1,
                   {"BTCDOMUSDT: 9 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, "
                    "every 8h, 1 gap",
                    "  missing 1 funding between 2024-03-02T08:00:00Z and 2024-03-03T00:00:00Z",
                    "Audit: 1 symbols, 9 fundings, 1 gaps, 1 fundings missing, 0 stale"}},
        // Days are decimal whatever their leading zeros (not octal 8).
        audit_case{"AlertDaysInDecimal",
                   {"btcdom"},
                   {"--period-end", "2024-03-13T00:00:01Z", "--alert-days", "010"},
                   0,
                   {"BTCDOMUSDT: 9 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, "
                    "every 8h, 1 gap, stale",
                    "  missing 1 funding between 2024-03-02T08:00:00Z and 2024-03-03T00:00:00Z "
                    "(older than 10 days)",
                    "Audit: 1 symbols, 9 fundings, 1 gaps, 1 fundings missing, 1 stale"}}),
    [](const auto &info) { return std::string(info.param.name); });

/// How the stale symbol of a store fares in a run against the mock exchange.
struct alert_case {
  const char *name;
  std::string symbol; // stored: three rows 8 hours apart
  int intervals_back; // its latest row that many intervals before the latest funding time
  std::string listed; // its status in its API's list, whose history is the rows stored;
                      // "": not listed, another contract is
  std::vector<json> faults;
  bool fetch; // the run fetches before it audits; else an audit alone
  int status;
  std::string staleness; // the end of the symbol's line
  std::size_t reports;
};

void PrintTo(const alert_case &c, std::ostream *out) {
  *out << c.name;
}

class AlertStatus : public ::testing::TestWithParam<alert_case> {};

// A symbol stale more than 48 hours needs a person when the run fetched its
// exchange, unless what the run read of the contract lists shows that it
// stopped trading; an audit alone only marks it.
TEST_P(AlertStatus, CountsAStaleSymbolByWhatTheRunRead) {
  const auto &c = GetParam();
  const auto latest = latest_funding_boundary() - c.intervals_back * FUNDING_INTERVAL_MS;
  const auto first = latest - 2 * FUNDING_INTERVAL_MS;
  json contract = perpetual("ETHUSDT", latest, 1);
  if (!c.listed.empty()) {
    contract = perpetual(c.symbol, first, 3);
    contract["status"] = c.listed;
  }
  const bool coin_m = c.symbol.ends_with("_PERP");
  const mock_exchange mock(coin_m ? mock_config({contract}, {}, c.faults)
                                  : mock_config({}, {contract}, c.faults));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  {
    sqlite_file file(db);
    file.create_fundings_table();
    for (int row = 0; row < 3; ++row)
      file.insert_funding(1, c.symbol, first + row * FUNDING_INTERVAL_MS, 0.0001);
  }

  auto args = fetch_args(db, {"btc"});
  if (c.fetch)
    args.insert(args.end(), {"--audit", "fundings"});
  else
    args[0] = "--audit";
  const auto run = mock.run_dozozur(args);

  EXPECT_EQ(run.status, c.status) << run.out;
  EXPECT_EQ(reports_in(run.out).size(), c.reports) << run.out;
  const auto messages = log_messages(run.out);
  ASSERT_GE(messages.size(), 2u) << run.out;
  EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
            (std::vector<std::string>{
                c.symbol + ": 3 fundings from " + utc_text(first) + " to " + utc_text(latest) +
                    ", every 8h, complete" + c.staleness,
                fmt::format("Audit: 1 symbols, 3 fundings, 0 gaps, 0 fundings missing, {} stale",
                            c.staleness.empty() ? 0 : 1)}))
      << run.out;
}

const json FUNDINGS_REFUSED = {{"kind", "html_error"}, {"endpoint", "fundingRate"}};

INSTANTIATE_TEST_SUITE_P(
    Audit, AlertStatus,
    ::testing::Values(
        // Every page refused for three days: the job stopped working.
        alert_case{"TradingLeftStaleByFailingFetches",
                   "BTCUSDT",
                   9,
                   "TRADING",
                   {FUNDINGS_REFUSED},
                   true,
                   1,
                   ", stale",
                   1},
        // One failed day is caught up by the next run.
        alert_case{"OneFailedDay", "BTCUSDT", 3, "TRADING", {FUNDINGS_REFUSED}, true, 0, "", 1},
        // Listed as trading and funded no more: the exchange's history stops,
        // and the page that ends at the latest stored funding is no failure.
        alert_case{"TradingWithoutNewFundings", "BTCUSDT", 9, "TRADING", {}, true, 1, ", stale", 0},
        alert_case{
            "SettlingCoinM", "BTCUSD_PERP", 9, "SETTLING", {}, true, 0, ", stale, not trading", 0},
        alert_case{
            "SettlingUsdM", "BTCUSDT", 9, "SETTLING", {}, true, 0, ", stale, not trading", 0},
        // A status that is not a string shows nothing, and fails no list.
        alert_case{"StatusUnreadable",
                   "BTCUSDT",
                   9,
                   "SETTLING",
                   {{{"kind", "bad_element"},
                     {"api", "fapi"},
                     {"endpoint", "exchangeInfo"},
                     {"index", 0},
                     {"member", "status"},
                     {"value", 42}}},
                   true,
                   1,
                   ", stale",
                   0},
        alert_case{"GoneFromBothLists", "BTCUSDT", 9, "", {}, true, 0, ", stale, not trading", 0},
        // Unread, a list might still have it.
        alert_case{"GoneButTheCoinMListFailed",
                   "BTCUSDT",
                   9,
                   "",
                   {{{"kind", "html_error"}, {"api", "dapi"}, {"endpoint", "exchangeInfo"}}},
                   true,
                   1,
                   ", stale",
                   1},
        alert_case{"EveryRequestFails",
                   "BTCUSDT",
                   9,
                   "TRADING",
                   {{{"kind", "html_error"}}},
                   true,
                   1,
                   ", stale",
                   2},
        alert_case{"AuditAlone", "BTCUSDT", 9, "SETTLING", {}, false, 0, ", stale", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A backfill from the mock exchange; rows then deleted by the sqlite3 shell
// are exactly the holes the audit finds, and a rerun of the backfill, audited
// in the same run, leaves none.
TEST(Audit, FindsTheHolesLeftInABackfillUntilARerunFillsThem) {
  const auto january = utc_milliseconds(2024, 1, 1, 0);
  // Odd rows come 1.2 s late and are stored a second off the hour.
  auto btc = perpetual("BTCUSDT", january, 90, {0, 1200});
  auto eth = perpetual("ETHUSDT", january, 180, {0, 1200});
  eth["intervalHours"] = 4;
  const mock_exchange mock(mock_config({}, {btc, eth}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const std::vector<std::string> backfill{"--get",
                                          "fundings",
                                          "--exchanges",
                                          "binance",
                                          "--db",
                                          db.string(),
                                          "--period-start",
                                          "2024-01-01T00:00:00Z",
                                          "--period-end",
                                          "2024-01-31T00:00:00Z",
                                          "--symbols",
                                          "btc",
                                          "eth"};
  auto audit = backfill;
  audit[0] = "--audit";

  ASSERT_EQ(mock.run_dozozur(backfill).status, 0);
  // BTCUSDT: row 14, rows 40 to 42; ETHUSDT: row 100.
  const auto deleted = run_process(
      {"sqlite3", db.string(),
       "DELETE FROM fundings WHERE symbol = 'BTCUSDT' AND ts IN (1704470400000, 1705219200000, "
       "1705248001000, 1705276800000) OR symbol = 'ETHUSDT' AND ts = 1705507200000; "
       "SELECT changes();"});
  ASSERT_EQ(deleted.out, "5\n") << deleted.err;

  const auto holes = mock.run_dozozur(audit);
  EXPECT_EQ(holes.status, 1);
  EXPECT_EQ(log_messages(holes.out),
            (std::vector<std::string>{
                "Using database: " + db.string(), "Auditing fundings...", "  Exchange: binance",
                "  Symbols: btc, eth", "  Period start: 2024-01-01T00:00:00Z",
                "  Period end: 2024-01-31T00:00:00Z",
                "BTCUSDT: 86 fundings from 2024-01-01T00:00:00Z to 2024-01-30T16:00:01Z, every "
                "8h, 2 gaps",
                "  missing 1 funding between 2024-01-05T08:00:01Z and 2024-01-06T00:00:01Z",
                "  missing 3 fundings between 2024-01-14T00:00:01Z and 2024-01-15T08:00:01Z",
                "ETHUSDT: 179 fundings from 2024-01-01T00:00:00Z to 2024-01-30T20:00:01Z, every "
                "4h, 1 gap",
                "  missing 1 funding between 2024-01-17T12:00:01Z and 2024-01-17T20:00:01Z",
                "Audit: 2 symbols, 265 fundings, 3 gaps, 5 fundings missing, 0 stale"}))
      << holes.out;

  auto rerun = backfill;
  rerun.insert(rerun.end(), {"--audit", "fundings"});
  const auto filled = mock.run_dozozur(rerun);
  EXPECT_EQ(filled.status, 0);
  const auto messages = log_messages(filled.out);
  EXPECT_EQ(std::vector<std::string>(messages.end() - 3, messages.end()),
            (std::vector<std::string>{
                "BTCUSDT: 90 fundings from 2024-01-01T00:00:00Z to 2024-01-30T16:00:01Z, every "
                "8h, complete",
                "ETHUSDT: 180 fundings from 2024-01-01T00:00:00Z to 2024-01-30T20:00:01Z, every "
                "4h, complete",
                "Audit: 2 symbols, 270 fundings, 0 gaps, 0 fundings missing, 0 stale"}))
      << filled.out;
}

// Another process locks the store between the fetch and the audit of one
// run: the audit's read fails after the lock wait, is reported, and the
// status says so. In the WAL journal a lock taken while the tool has the
// store open never shuts its reads out; it does in a store that stayed in the
// rollback journal because a reader had it when the tool opened it. So the
// other process reads from before the start, and then locks. (The read of
// the contracts no list has, after the venue's lists, meets it first.)
TEST(Audit, LockedStoreFailsTheAuditWithStatusTwo) {
  const mock_exchange mock(
      mock_config({}, {}, {{{"kind", "slow"}, {"api", "fapi"}, {"endpoint", "exchangeInfo"}}}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  sqlite_file holder(db);
  holder.create_fundings_table();
  holder.insert_funding(1, "BTCUSDT", utc_milliseconds(2024, 1, 1, 0), 0.0001);
  holder.execute("BEGIN");
  holder.column("SELECT count(*) FROM fundings");

  child_process run(
      mock.dozozur_command({"--get", "fundings", "--audit", "fundings", "--exchanges", "binance",
                            "--db", db.string(), "--symbols", "btc", "--lock-wait", "1"}));
  // Requests: COIN-M's and then USD-M's exchange information, held back.
  ASSERT_TRUE(mock.await_requests(2, 30s));
  holder.execute("COMMIT");
  holder.execute("BEGIN EXCLUSIVE");
  if (!run.ended_within(30s)) run.send_signal(SIGKILL);
  const auto result = run.wait();
  holder.execute("ROLLBACK");

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(
      reports_in(result.out),
      (std::vector<exception_report>{
          {"database is locked",
           "",
           {"zolvan::fetcher::mark_unlisted_contracts()", "zolvan::fetcher::mark_unlisted()"}},
          {"database is locked", "", {"zolvan::fetcher::Database::audit_fundings()", MAIN}}}));
  // The store's quick check, before the audit's block, is what meets the
  // lock: nothing is said of the symbols the audit could not read.
  EXPECT_TRUE(log_messages(result.out).back().starts_with("Fundings will be requested for"))
      << result.out;
  EXPECT_EQ(journal_mode(db), "delete");
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
