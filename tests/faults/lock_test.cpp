// End to end: another process locks the database while the tool fetches or
// exports, and copies of the tool fetch into one database at once. The tool
// waits for a lock up to --lock-wait (a second here); the call still locked
// then is reported with SQLite's message, nothing committed is lost, and the
// run ends soon after.
//
// In the WAL journal, where the tool keeps its store, a reader never blocks a
// commit and a writer never blocks a read: only a write meets another writer.
// Reads and commits still meet locks in a store the tool could not switch to
// WAL (another connection was reading it when the tool opened it), and every
// call, opening included, meets a connection that holds a WAL store in
// exclusive locking mode; the cases below use those forms to reach each call.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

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
constexpr std::size_t BTC_ROWS = 1500;
// Intervals from the first row of BTCUSD_PERP to its latest.
constexpr std::int64_t BTC_SPAN = static_cast<std::int64_t>(BTC_ROWS) - 1;
// The answer during which the lock is taken is held back this long, so the
// tool is certainly waiting for it when the lock comes.
constexpr int SLOW_SECONDS = 1;
constexpr int LOCK_WAIT_SECONDS = 1;
// The tool must end within this after the lock was taken: the slow answer,
// one lock wait, and a margin.
constexpr auto PROMPT_END = std::chrono::seconds(SLOW_SECONDS + LOCK_WAIT_SECONDS + 4);
constexpr auto HANG = 30s;

const std::string LOCKED = "database is locked";
const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string INSERT = "zolvan::fetcher::binance::fetch_fundings()::insert_funding";
const std::string MAIN = "zolvan::fetcher::main()";

json slow(json selectors) {
  selectors["kind"] = "slow";
  selectors["seconds"] = SLOW_SECONDS;
  return selectors;
}

/// `args` with a short lock wait.
std::vector<std::string> waiting_briefly(std::vector<std::string> args) {
  args.insert(args.end(), {"--lock-wait", std::to_string(LOCK_WAIT_SECONDS)});
  return args;
}

/// How another connection locks the store, and what the tool's calls meet.
enum class lock_form {
  // A writer ("BEGIN IMMEDIATE"): in WAL it meets the tool's writes only.
  writer,
  // A reader from before the tool's start keeps the store in the rollback
  // journal; at the lock it ends its read and takes an exclusive lock, which
  // there shuts readers out too.
  exclusive_in_rollback_journal,
  // Exclusive locking mode after a write, on a WAL store, taken before the
  // tool starts: no other connection can even open the store.
  exclusive_mode,
};

/// The statements of a lock form: those run before the tool starts, and
/// those that take the lock.
struct lock_statements {
  std::vector<std::string> before_start;
  std::vector<std::string> at_lock;
};

lock_statements statements_of(lock_form form) {
  switch (form) {
  case lock_form::writer:
    return {{}, {"BEGIN IMMEDIATE"}};
  case lock_form::exclusive_in_rollback_journal:
    return {{"BEGIN", "SELECT count(*) FROM fundings"}, {"COMMIT", "BEGIN EXCLUSIVE"}};
  case lock_form::exclusive_mode:
    return {{}, {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN", "DELETE FROM fundings WHERE 0"}};
  }
  return {};
}

struct locked_run {
  process_result result;
  std::chrono::milliseconds after_lock; // from taking the lock to the tool's end
};

/// Runs the tool with `args` while a connection of the test's own runs the
/// statements of `lock` and keeps the lock it takes until the tool has ended.
/// The lock is taken as soon as the mock has received `lock_at_request`
/// requests, or before the tool starts when that is zero.
locked_run run_locked(const mock_exchange &mock, const fs::path &db,
                      const std::vector<std::string> &args, std::size_t lock_at_request,
                      const lock_statements &lock) {
  sqlite_file holder(db);
  const auto take_lock = [&] {
    for (const auto &sql : lock.at_lock)
      holder.column(sql);
    return std::chrono::steady_clock::now();
  };
  for (const auto &sql : lock.before_start)
    holder.column(sql);
  auto locked = std::chrono::steady_clock::now();
  if (lock_at_request == 0) locked = take_lock();
  child_process run(mock.dozozur_command(args));
  if (lock_at_request > 0) {
    EXPECT_TRUE(mock.await_requests(lock_at_request, HANG));
    locked = take_lock();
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

struct exclusive_lock_case {
  const char *name;
  // The mock, given the latest funding time; its slow answer is the one
  // during which the lock is taken.
  json (*config)(std::int64_t latest);
  std::optional<std::int64_t> period_start_back; // intervals before the latest funding time
  bool with_export;
  lock_form lock;
  std::size_t lock_at_request;     // 0: the lock is taken before the tool starts
  bool stored_before;              // the store holds rows of an earlier run
  std::vector<std::vector<std::string>> traces; // of the reports, each "database is locked"
  bool measured_intervals = false; // the export with --measured-intervals
};

void PrintTo(const exclusive_lock_case &c, std::ostream *out) {
  *out << c.name;
}

class ExclusiveLock : public ::testing::TestWithParam<exclusive_lock_case> {};

// Another connection holds a lock while the tool fetches or exports: the one
// call that meets it is reported after the lock wait, the run ends soon after,
// the store stays sound and keeps what was committed.
TEST_P(ExclusiveLock, FailsTheCallThatMeetsIt) {
  const auto &c = GetParam();
  const auto latest = latest_funding_boundary();
  const mock_exchange mock(c.config(latest));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto file = work.path() / "fundings.csv";
  const auto before = c.stored_before
                          ? store_earlier_rows(db, "BTCUSD_PERP", latest - 10 * INTERVAL)
                          : std::vector<stored_funding>{};
  // As the tool's earlier run would have left it.
  if (c.lock == lock_form::exclusive_mode) sqlite_file(db).execute("PRAGMA journal_mode=WAL");
  fetch_period period;
  if (c.period_start_back) period.start_ms = latest - *c.period_start_back * INTERVAL;
  auto args = waiting_briefly(fetch_args(db, {"btc"}, period));
  if (c.with_export) args.insert(args.end(), {"--export", "fundings", "--file", file.string()});
  if (c.measured_intervals) args.emplace_back("--measured-intervals");

  const auto run = run_locked(mock, db, args, c.lock_at_request, statements_of(c.lock));
  EXPECT_EQ(run.result.status, 1) << run.result.err;
  EXPECT_LT(run.after_lock, PROMPT_END);
  EXPECT_EQ(journal_mode(db),
            c.lock == lock_form::exclusive_in_rollback_journal ? "delete" : "wal");

  std::vector<exception_report> reports;
  for (const auto &trace : c.traces)
    reports.push_back({LOCKED, "", trace});
  EXPECT_EQ(reports_in(run.result.out), reports);
  EXPECT_EQ(integrity_check(db), "ok");
  EXPECT_EQ(stored_fundings(db),
            c.stored_before ? before : first_page(mock, "dapi", "BTCUSD_PERP"));
  if (c.lock_at_request == 0) {
    EXPECT_TRUE(mock.requests().empty());
    EXPECT_FALSE(fs::exists(file));
  }
}

/// After every list of the venue, a read of the contracts no list has.
const std::vector<std::string> MARK_UNLISTED{"zolvan::fetcher::mark_unlisted_contracts()",
                                             "zolvan::fetcher::mark_unlisted()"};

/// A case whose lock comes between the fetch and the export of one run, while
/// USD-M's exchange information is on its way (requests: COIN-M's and then
/// USD-M's), and fails the export's `failed_call` of the store (and first
/// the read of what no list has).
exclusive_lock_case locked_before_the_export(const char *name, const std::string &failed_call,
                                             bool measured_intervals) {
  return {name,
          [](std::int64_t) {
            return mock_config({}, {}, {slow({{"api", "fapi"}, {"endpoint", "exchangeInfo"}})});
          },
          std::nullopt,
          true,
          lock_form::exclusive_in_rollback_journal,
          2,
          true,
          {MARK_UNLISTED, {failed_call, MAIN}},
          measured_intervals};
}

const exclusive_lock_case EXCLUSIVE_LOCK_CASES[] = {
    // A writer's lock comes while the second page is on its way (requests:
    // COIN-M exchange information, page 1, page 2): storing it fails, the
    // first page stays.
    {"DuringFetchFailsTheInsert",
     [](std::int64_t latest) {
       return mock_config({perpetual("BTCUSD_PERP", latest - BTC_SPAN * INTERVAL, BTC_ROWS)}, {},
                          {slow({{"symbol", "BTCUSD_PERP"}, {"page", 2}})});
     },
     BTC_SPAN,
     false,
     lock_form::writer,
     3,
     false,
     {{"zolvan::fetcher::Database::insert_funding()", INSERT, FETCH}}},
    // The lock comes while the exchange information is on its way: keeping
    // the list's contracts fails, which ends the API's fetch before any of
    // its symbols, and so does the read of the contracts no list has.
    {"FailsTheListsContracts",
     [](std::int64_t latest) {
       return mock_config({perpetual("BTCUSD_PERP", latest - 2 * INTERVAL, 3)}, {},
                          {slow({{"api", "dapi"}, {"endpoint", "exchangeInfo"}})});
     },
     std::nullopt,
     false,
     lock_form::exclusive_in_rollback_journal,
     1,
     true,
     {{"zolvan::fetcher::store_listed_contracts()", FETCH}, MARK_UNLISTED}},
    // The lock comes between the fetch and the export of one run: the
    // export's query fails and is reported.
    locked_before_the_export("FailsTheExport", "zolvan::fetcher::Database::export_fundings()",
                             false),
    // The same with measured intervals: their first pass fails and is
    // reported, rather than pass for a store without rows.
    locked_before_the_export("FailsTheMeasuredExportsFirstPass",
                             "zolvan::fetcher::Database::measure_intervals()", true),
    // A lock held before the tool starts: opening the store fails, nothing is
    // asked of the exchange and no export file is made.
    {"BeforeTheStartFailsOpening",
     [](std::int64_t latest) { return mock_config({perpetual("BTCUSD_PERP", latest, 1)}, {}); },
     1,
     true,
     lock_form::exclusive_mode,
     0,
     true,
     {{"zolvan::fetcher::Database::Database()::table_fundings", MAIN}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExclusiveLock, ::testing::ValuesIn(EXCLUSIVE_LOCK_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

/// A backfill of BTCUSD_PERP (more than a page) and ETHUSDT into a new store.
class FaultLock : public ::testing::Test {
protected:
  const std::int64_t first = first_of_latest(BTC_ROWS);
  const mock_exchange mock{
      mock_config({perpetual("BTCUSD_PERP", first, BTC_ROWS)}, {perpetual("ETHUSDT", first, 400)})};
  const temp_dir work;
  const fs::path db = work.path() / "fundings.db";
};

// A reader in an open transaction from before the start to the end keeps
// the store in the rollback journal, and there keeps the tool from
// committing, a list's contracts first. A failed write must not leave a
// transaction open: the USD-M fetch that follows fails on the lock alone, and
// the export shows only what was committed before.
TEST_F(FaultLock, ReaderLockFailsTheCommitAndLeavesNoTransactionOpen) {
  const auto file = work.path() / "fundings.csv";
  const auto before = store_earlier_rows(db, "BTCDOMUSDT", first);
  auto args = waiting_briefly(fetch_args(db, {"btc", "eth"}, {.start_ms = first}));
  args.insert(args.end(), {"--export", "fundings", "--file", file.string()});

  const auto run = run_locked(mock, db, args, 0, {{}, {"BEGIN", "SELECT count(*) FROM fundings"}});
  EXPECT_EQ(run.result.status, 1) << run.result.err;
  // The switch to WAL and both lists' commits wait for the reader, each the
  // lock wait given, not the default minute (the slack is for a loaded machine).
  EXPECT_LT(run.after_lock, 3 * std::chrono::seconds(LOCK_WAIT_SECONDS) + 15s);
  EXPECT_EQ(journal_mode(db), "delete");

  const exception_report contracts_failure{
      LOCKED, "", {"zolvan::fetcher::Database::commit()", FETCH}};
  EXPECT_EQ(reports_in(run.result.out),
            (std::vector<exception_report>{contracts_failure, contracts_failure}));
  EXPECT_EQ(integrity_check(db), "ok");
  EXPECT_EQ(stored_fundings(db), before);
  // Compared whole, but not printed whole: a page left open would add a
  // thousand lines.
  const auto exported = read_file(file);
  EXPECT_TRUE(exported == export_text(before))
      << std::count(exported.begin(), exported.end(), '\n') << " lines exported for "
      << before.size() << " rows committed";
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
TEST_F(FaultLock, CopiesFetchingAtOnceStoreRightRows) {
  const auto args = fetch_args(db, {"btc", "eth"}, {.start_ms = first});

  std::vector<std::unique_ptr<child_process>> copies;
  for (int copy = 0; copy < 3; ++copy)
    copies.push_back(std::make_unique<child_process>(mock.dozozur_command(args)));

  // What a copy may meet: the others' locks on opening, writing or committing.
  const std::vector<exception_report> lock_reports{
      {LOCKED, "", {"zolvan::fetcher::Database::Database()::table_fundings", MAIN}},
      {LOCKED, "", {"zolvan::fetcher::Database::insert_funding()", INSERT, FETCH}},
      {LOCKED, "", {"zolvan::fetcher::Database::commit()", FETCH}}};
  std::size_t failures = 0;
  for (auto &copy : copies) {
    ASSERT_TRUE(copy->ended_within(HANG));
    const auto run = copy->wait();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto reports = reports_in(run.out);
    for (const auto &report : reports)
      EXPECT_NE(std::find(lock_reports.begin(), lock_reports.end(), report), lock_reports.end())
          << run.out;
    failures += reports.size();
  }
  std::cout << "three copies at once: " << failures << " failures on the lock\n";

  EXPECT_EQ(integrity_check(db), "ok");
  const auto stored = stored_fundings(db);
  const auto btc = of_symbol(stored, "BTCUSD_PERP");
  const auto eth = of_symbol(stored, "ETHUSDT");
  EXPECT_TRUE(btc.empty() || btc == first_page(mock, "dapi", "BTCUSD_PERP") ||
              btc == expected_fundings(mock, "dapi", "BTCUSD_PERP", first))
      << btc.size() << " rows of BTCUSD_PERP";
  EXPECT_TRUE(eth.empty() || eth == expected_fundings(mock, "fapi", "ETHUSDT", first))
      << eth.size() << " rows of ETHUSDT";
  EXPECT_EQ(stored.size(), btc.size() + eth.size());

  const auto rerun = mock.run_dozozur(args);
  EXPECT_TRUE(reports_in(rerun.out).empty()) << rerun.out;
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", first),
                                 expected_fundings(mock, "fapi", "ETHUSDT", first)}));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
