// End to end: the audit of a stored funding history by the real binary, on
// stores prepared beside the tool, on one filled from the mock exchange with
// rows then deleted, and on one another process locks.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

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
        audit_case{"NothingInTheWindow",
                   {""},
                   {"--period-start", "2025-01-01T00:00:00Z"},
                   0,
                   {"Audit: 0 symbols, 0 fundings, 0 gaps, 0 fundings missing, 0 stale"}}),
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
// other process reads from before the start, and then locks.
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
          {"database is locked", "", {"zolvan::fetcher::Database::audit_fundings()", MAIN}}}));
  // Nothing is said of the symbols the audit could not read.
  EXPECT_TRUE(log_messages(result.out).back().starts_with("  Period end: ")) << result.out;
  EXPECT_EQ(journal_mode(db), "delete");
}

} // namespace
} // namespace zolvan::testing
