// End to end: another process locks the database while the tool fetches or
// exports, and copies of the tool fetch into one database at once. The
// failing call is reported with SQLite's message, nothing committed is lost,
// and the run ends at once: no busy timeout is installed.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/console_output.hpp"
#include "support/database_checks.hpp"
#include "support/expected_export.hpp"
#include "support/expected_fundings.hpp"
#include "support/funding_clock.hpp"
#include "support/funding_store.hpp"
#include "support/mock_exchange.hpp"
#include "support/stored_fundings.hpp"
#include "support/temp_dir.hpp"

namespace zolvan::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
constexpr std::size_t BTC_ROWS = 1500;
constexpr std::size_t PAGE_ROWS = 1000;
// The answer during which the lock is taken is held back this long, so the
// tool is certainly waiting for it when the lock comes.
constexpr int SLOW_SECONDS = 1;
// The tool must end within this after the lock was taken: the slow answer,
// and then no waiting for the lock.
constexpr auto PROMPT_END = std::chrono::seconds(SLOW_SECONDS + 4);
constexpr auto HANG = 30s;

const std::string LOCKED = "database is locked";
const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string INSERT = "zolvan::fetcher::binance::fetch_fundings()::insert_funding";
const std::string MAIN = "zolvan::fetcher::main()";

json config(const std::vector<json> &dapi_symbols, const std::vector<json> &fapi_symbols,
            const std::vector<json> &faults = {}) {
  return {{"dapi", {{"symbols", dapi_symbols}}},
          {"fapi", {{"symbols", fapi_symbols}}},
          {"faults", faults}};
}

json slow(json selectors) {
  selectors["kind"] = "slow";
  selectors["seconds"] = SLOW_SECONDS;
  return selectors;
}

/// The first of BTC_ROWS funding times up to now.
std::int64_t first_funding() {
  return latest_funding_boundary() - static_cast<std::int64_t>(BTC_ROWS - 1) * INTERVAL;
}

/// BTCUSD_PERP's first page: its latest PAGE_ROWS rows.
std::vector<stored_funding> btc_first_page(const mock_exchange &mock) {
  const auto history = mock.history("dapi").at("BTCUSD_PERP");
  return expected_fundings(mock, "dapi", "BTCUSD_PERP",
                           history.at(history.size() - PAGE_ROWS).funding_time);
}

/// Rows put in place before the run, as an earlier run would have left them.
std::vector<stored_funding> store_rows(const fs::path &db, const std::string &symbol) {
  const std::int64_t first = latest_funding_boundary() - 10 * INTERVAL;
  store::sqlite_file file(db);
  file.create_fundings_table();
  file.insert_funding(1, symbol, first, 0.0001);
  file.insert_funding(1, symbol, first + INTERVAL, -0.00025);
  return stored_fundings(db);
}

struct locked_run {
  process_result result;
  std::chrono::milliseconds after_lock; // from taking the lock to the tool's end
};

/// Runs the tool with `args` while a connection of the test's own runs
/// `lock_sql` and keeps the lock it takes until the tool has ended. The lock
/// is taken as soon as the mock has received `lock_at_request` requests, or
/// before the tool starts when that is zero.
locked_run run_locked(const mock_exchange &mock, const fs::path &db,
                      const std::vector<std::string> &args, std::size_t lock_at_request,
                      const std::vector<std::string> &lock_sql) {
  store::sqlite_file holder(db);
  const auto lock = [&] {
    for (const auto &sql : lock_sql)
      holder.column(sql);
    return std::chrono::steady_clock::now();
  };
  auto locked = std::chrono::steady_clock::now();
  if (lock_at_request == 0) locked = lock();
  child_process run(mock.dozozur_command(args));
  if (lock_at_request > 0) {
    EXPECT_TRUE(mock.await_requests(lock_at_request, HANG));
    locked = lock();
  }
  const bool ended = run.ended_within(HANG);
  const auto after_lock = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - locked);
  EXPECT_TRUE(ended) << "the tool waits for the lock";
  if (!ended) run.send_signal(SIGKILL);
  auto result = run.wait();
  holder.execute("ROLLBACK");
  return {std::move(result), after_lock};
}

std::vector<std::string> fetch_args(const fs::path &db, std::int64_t period_start,
                                    const std::vector<std::string> &symbols) {
  std::vector<std::string> args{"--get", "fundings", "--exchanges", "binance", "--db", db.string()};
  if (period_start > 0) args.insert(args.end(), {"--period-start", utc_text(period_start)});
  args.emplace_back("--symbols");
  args.insert(args.end(), symbols.begin(), symbols.end());
  return args;
}

/// `out` holds exactly `reports`, in this order, and no other report.
::testing::AssertionResult holds_reports(const std::string &out,
                                         const std::vector<std::string> &reports) {
  if (report_count(out) != reports.size())
    return ::testing::AssertionFailure() << report_count(out) << " reports in:\n" << out;
  const auto masked = mask_report_timestamps(out);
  std::size_t from = 0;
  for (const auto &report : reports) {
    const auto at = masked.find(report, from);
    if (at == std::string::npos)
      return ::testing::AssertionFailure() << "expected:\n" << report << "\nin:\n" << out;
    from = at + report.size();
  }
  return ::testing::AssertionSuccess();
}

// The lock comes while the second page is on its way: storing it fails, the
// first page stays.
TEST(FaultLock, ExclusiveLockDuringFetchFailsTheInsert) {
  const auto first = first_funding();
  const mock_exchange mock(config({perpetual("BTCUSD_PERP", first, BTC_ROWS)}, {},
                                  {slow({{"symbol", "BTCUSD_PERP"}, {"page", 2}})}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  // Requests: COIN-M exchange information, page 1, page 2.
  const auto run = run_locked(mock, db, fetch_args(db, first, {"btc"}), 3, {"BEGIN EXCLUSIVE"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_LT(run.after_lock, PROMPT_END);

  EXPECT_TRUE(holds_reports(
      run.result.out,
      {expected_report(LOCKED, "",
                       {"zolvan::fetcher::Database::insert_funding()", INSERT, FETCH})}));
  EXPECT_EQ(integrity_check(db), "ok");
  EXPECT_EQ(stored_fundings(db), btc_first_page(mock));
}

// The lock comes while the exchange information is on its way: the query of
// the latest stored time fails rather than pass for "nothing stored".
TEST(FaultLock, ExclusiveLockFailsTheStoredRangeQuery) {
  const mock_exchange mock(
      config({perpetual("BTCUSD_PERP", latest_funding_boundary() - 2 * INTERVAL, 3)}, {},
             {slow({{"api", "dapi"}, {"endpoint", "exchangeInfo"}})}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto before = store_rows(db, "BTCUSD_PERP");

  const auto run = run_locked(mock, db, fetch_args(db, 0, {"btc"}), 1, {"BEGIN EXCLUSIVE"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_LT(run.after_lock, PROMPT_END);

  EXPECT_TRUE(holds_reports(
      run.result.out,
      {expected_report(LOCKED, "", {"zolvan::fetcher::Database::get_fundings_range()", FETCH})}));
  EXPECT_EQ(integrity_check(db), "ok");
  EXPECT_EQ(stored_fundings(db), before);
}

// The lock comes between the fetch and the export of one run: the export's
// query fails and is reported.
TEST(FaultLock, ExclusiveLockFailsTheExport) {
  const mock_exchange mock(config({}, {}, {slow({{"api", "fapi"}, {"endpoint", "exchangeInfo"}})}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto before = store_rows(db, "BTCUSD_PERP");
  auto args = fetch_args(db, 0, {"btc"});
  args.insert(args.end(),
              {"--export", "fundings", "--file", (work.path() / "fundings.csv").string()});

  // Requests: COIN-M's and then USD-M's exchange information.
  const auto run = run_locked(mock, db, args, 2, {"BEGIN EXCLUSIVE"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_LT(run.after_lock, PROMPT_END);

  EXPECT_TRUE(holds_reports(
      run.result.out,
      {expected_report(LOCKED, "", {"zolvan::fetcher::Database::export_fundings()", MAIN})}));
  EXPECT_EQ(integrity_check(db), "ok");
  EXPECT_EQ(stored_fundings(db), before);
}

// A lock held before the tool starts: opening the store fails, nothing is
// asked of the exchange and no export file is made.
TEST(FaultLock, ExclusiveLockBeforeTheStartFailsOpening) {
  const mock_exchange mock(config({perpetual("BTCUSD_PERP", latest_funding_boundary(), 1)}, {}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto before = store_rows(db, "BTCUSD_PERP");
  const auto file = work.path() / "fundings.csv";
  auto args = fetch_args(db, latest_funding_boundary() - INTERVAL, {"btc"});
  args.insert(args.end(), {"--export", "fundings", "--file", file.string()});

  const auto run = run_locked(mock, db, args, 0, {"BEGIN EXCLUSIVE"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_LT(run.after_lock, PROMPT_END);

  EXPECT_TRUE(holds_reports(
      run.result.out,
      {expected_report(LOCKED, "",
                       {"zolvan::fetcher::Database::Database()::table_fundings", MAIN})}));
  EXPECT_TRUE(mock.requests().empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(stored_fundings(db), before);
}

// A reader in an open transaction keeps the tool from committing. The failed
// commit must not leave its page behind in an open transaction: the USD-M
// fetch that follows fails on the lock alone, and the export shows only what
// was committed.
TEST(FaultLock, ReaderLockFailsTheCommitAndLeavesNoTransactionOpen) {
  const auto first = first_funding();
  const mock_exchange mock(config({perpetual("BTCUSD_PERP", first, BTC_ROWS)},
                                  {perpetual("ETHUSDT", first, 400)},
                                  {slow({{"symbol", "BTCUSD_PERP"}, {"page", 2}})}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto file = work.path() / "fundings.csv";
  auto args = fetch_args(db, first, {"btc", "eth"});
  args.insert(args.end(), {"--export", "fundings", "--file", file.string()});

  const auto run = run_locked(mock, db, args, 3, {"BEGIN", "SELECT count(*) FROM fundings"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_LT(run.after_lock, PROMPT_END);

  const auto commit_failure =
      expected_report(LOCKED, "", {"zolvan::fetcher::Database::commit()", FETCH});
  EXPECT_TRUE(holds_reports(run.result.out, {commit_failure, commit_failure}));
  EXPECT_EQ(integrity_check(db), "ok");
  const auto page = btc_first_page(mock);
  EXPECT_EQ(stored_fundings(db), page);
  // Compared whole, but not printed whole: a page is a thousand lines.
  const auto exported = store::read_file(file);
  EXPECT_TRUE(exported == export_text(page))
      << std::count(exported.begin(), exported.end(), '\n') << " lines exported for " << page.size()
      << " rows committed";
}

/// `rows` of `symbol` (the others ignored).
std::vector<stored_funding> of_symbol(const std::vector<stored_funding> &rows,
                                      const std::string &symbol) {
  std::vector<stored_funding> selected;
  for (const auto &row : rows)
    if (row.symbol == symbol) selected.push_back(row);
  return selected;
}

// Three copies fetch the same backfill into one file at the same moment. Each
// ends; what fails, fails on the lock; each symbol holds whole pages of the
// right rows; a later run completes the history.
TEST(FaultLock, CopiesFetchingAtOnceStoreRightRows) {
  const auto first = first_funding();
  const mock_exchange mock(
      config({perpetual("BTCUSD_PERP", first, BTC_ROWS)}, {perpetual("ETHUSDT", first, 400)}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto args = fetch_args(db, first, {"btc", "eth"});

  std::vector<std::unique_ptr<child_process>> copies;
  for (int copy = 0; copy < 3; ++copy)
    copies.push_back(std::make_unique<child_process>(mock.dozozur_command(args)));

  // What a copy may meet: the others' locks on opening, writing or committing.
  const std::vector<std::string> lock_reports{
      expected_report(LOCKED, "", {"zolvan::fetcher::Database::Database()::table_fundings", MAIN}),
      expected_report(LOCKED, "", {"zolvan::fetcher::Database::insert_funding()", INSERT, FETCH}),
      expected_report(LOCKED, "", {"zolvan::fetcher::Database::commit()", FETCH})};
  std::size_t failures = 0;
  for (auto &copy : copies) {
    ASSERT_TRUE(copy->ended_within(HANG));
    const auto run = copy->wait();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto masked = mask_report_timestamps(run.out);
    std::size_t known = 0;
    for (const auto &report : lock_reports)
      for (auto at = masked.find(report); at != std::string::npos; at = masked.find(report, at + 1))
        ++known;
    EXPECT_EQ(known, report_count(run.out)) << run.out;
    failures += report_count(run.out);
  }
  std::cout << "three copies at once: " << failures << " failures on the lock\n";

  EXPECT_EQ(integrity_check(db), "ok");
  const auto stored = stored_fundings(db);
  const auto btc = of_symbol(stored, "BTCUSD_PERP");
  const auto eth = of_symbol(stored, "ETHUSDT");
  EXPECT_TRUE(btc.empty() || btc == btc_first_page(mock) ||
              btc == expected_fundings(mock, "dapi", "BTCUSD_PERP", first))
      << btc.size() << " rows of BTCUSD_PERP";
  EXPECT_TRUE(eth.empty() || eth == expected_fundings(mock, "fapi", "ETHUSDT", first))
      << eth.size() << " rows of ETHUSDT";
  EXPECT_EQ(stored.size(), btc.size() + eth.size());

  const auto rerun = mock.run_dozozur(args);
  EXPECT_EQ(report_count(rerun.out), 0u) << rerun.out;
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", first),
                                 expected_fundings(mock, "fapi", "ETHUSDT", first)}));
}

} // namespace
} // namespace zolvan::testing
