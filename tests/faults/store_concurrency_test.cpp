// End to end: other processes beside a run. Readers (notebooks, dashboards,
// scripts, other accounts) never make a run fail, and a run never shuts them
// out; another writer is waited for up to --lock-wait, and past it the call
// that meets it is reported as before. The store is switched to the WAL
// journal on its first run, and a copy of its file alone after a run is whole.

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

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
using std::chrono::steady_clock;

// An hourly contract: its latest 1000 rows are the first page, the older ones
// the second.
constexpr std::size_t ROWS = 1500;
constexpr int STORED_BEFORE = 100; // the oldest rows, as an earlier run left them
constexpr auto HANG = 30s;

/// A run beside which other connections use the store: USD-M lists BTCUSDT
/// with ROWS hourly rows, and the store holds its oldest ones.
class StoreBesideOthers : public ::testing::Test {
protected:
  StoreBesideOthers()
      : first(now_ms() / HOUR_MS * HOUR_MS - static_cast<std::int64_t>(ROWS - 1) * HOUR_MS),
        mock(mock_config({}, {hourly("BTCUSDT", first)})), db(work.path() / "fundings.db") {}

  static nlohmann::json hourly(const std::string &symbol, std::int64_t first_ms) {
    auto contract = perpetual(symbol, first_ms, ROWS);
    contract["intervalHours"] = 1;
    return contract;
  }

  /// Stores the oldest rows as today's version makes a store (the rollback
  /// journal), switched to the WAL journal as this version leaves it unless
  /// `rollback_journal`.
  void store_oldest_rows(bool rollback_journal = false) {
    const auto history = mock.history("fapi").at("BTCUSDT");
    before = expected_fundings(mock, "fapi", "BTCUSDT", first,
                               history.at(STORED_BEFORE - 1).funding_time);
    sqlite_file file(db);
    file.create_fundings_table();
    for (const auto &row : before)
      file.insert_funding(row.exchange, row.symbol, row.ts, row.rate);
    if (!rollback_journal) file.execute("PRAGMA journal_mode=WAL");
  }

  /// An update (from the latest stored row) or a backfill (from the first).
  std::vector<std::string> fetch(bool backfill) const {
    return fetch_args(db, {"btc"}, backfill ? fetch_period{first} : fetch_period{});
  }

  std::vector<stored_funding> whole_history() const {
    return expected_fundings(mock, "fapi", "BTCUSDT", first);
  }

  const std::int64_t first;
  const mock_exchange mock;
  const temp_dir work;
  const fs::path db;
  std::vector<stored_funding> before;
};

/// Waits until the store holds `rows`, read by connections of the test's
/// own; false on time-out.
bool await_stored(const fs::path &db, const std::vector<stored_funding> &rows) {
  const auto deadline = steady_clock::now() + HANG;
  while (stored_fundings(db) != rows)
    if (steady_clock::now() > deadline)
      return false;
    else
      std::this_thread::sleep_for(50ms);
  return true;
}

class ReaderBesideARun : public StoreBesideOthers, public ::testing::WithParamInterface<bool> {};

// A reader holds one read transaction from before the run's start to after
// its last commit, and on for a while: the run commits beside it (another
// connection sees every row while the reader still reads), the reader keeps
// reading what it began with, and the run stores everything, reports
// nothing and ends with 0.
TEST_P(ReaderBesideARun, NeitherWaitsForTheOther) {
  const bool backfill = GetParam();
  store_oldest_rows();
  sqlite_file reader(db);
  reader.execute("BEGIN");
  EXPECT_EQ(reader.column("SELECT count(*) FROM fundings"),
            std::vector<std::string>{std::to_string(STORED_BEFORE)});

  child_process run(mock.dozozur_command(fetch(backfill)));
  EXPECT_TRUE(await_stored(db, whole_history())) << "the commits waited for the reader";
  EXPECT_EQ(reader.column("SELECT count(*) FROM fundings"),
            std::vector<std::string>{std::to_string(STORED_BEFORE)});
  // Held on while the run ends: its checkpoint at close waits for it.
  std::this_thread::sleep_for(2s);
  reader.execute("COMMIT");

  ASSERT_TRUE(run.ended_within(HANG));
  const auto result = run.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(reports_in(result.out).empty()) << result.out;
  EXPECT_EQ(stored_fundings(db), whole_history());
}

INSTANTIATE_TEST_SUITE_P(Fetch, ReaderBesideARun, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Backfill" : "Update"; });

// Another writer holds its lock from before the start for a few seconds: the
// run's first write waits for it (with the default wait), then everything is
// stored.
TEST_F(StoreBesideOthers, WriterWithinTheLockWaitIsWaitedFor) {
  store_oldest_rows();
  constexpr auto HELD = 3s;
  sqlite_file writer(db);
  writer.execute("BEGIN IMMEDIATE");
  const auto locked = steady_clock::now();
  child_process run(mock.dozozur_command(fetch(false)));
  std::this_thread::sleep_for(HELD);
  writer.execute("ROLLBACK");

  ASSERT_TRUE(run.ended_within(HANG));
  EXPECT_GE(steady_clock::now() - locked, HELD);
  const auto result = run.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(reports_in(result.out).empty()) << result.out;
  EXPECT_EQ(stored_fundings(db), whole_history());
}

// Another writer holds its lock throughout: the first write, the list's
// contracts, gives up after the lock wait and is reported as before, nothing stored before is lost,
// the audit reads beside the writer, and the run ends soon after the wait.
TEST_F(StoreBesideOthers, WriterPastTheLockWaitFailsTheWriteThatMeetsIt) {
  store_oldest_rows();
  constexpr int LOCK_WAIT = 2;
  sqlite_file writer(db);
  writer.execute("BEGIN IMMEDIATE");
  auto args = fetch(false);
  args.insert(args.end(), {"--audit", "fundings", "--lock-wait", std::to_string(LOCK_WAIT)});
  const auto started = steady_clock::now();
  child_process run(mock.dozozur_command(args));
  ASSERT_TRUE(run.ended_within(HANG));
  const auto took = steady_clock::now() - started;
  writer.execute("ROLLBACK");

  const auto result = run.wait();
  EXPECT_GE(took, std::chrono::seconds(LOCK_WAIT));
  // The wait given, not the default minute (the slack is for a loaded machine).
  EXPECT_LT(took, std::chrono::seconds(LOCK_WAIT) + 15s);
  // The symbol the failed write left stale is still trading: that alerts.
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(reports_in(result.out),
            (std::vector<exception_report>{{"database is locked",
                                            "",
                                            {"zolvan::fetcher::store_listed_contracts()",
                                             "zolvan::fetcher::binance::fetch_fundings()"}}}));
  EXPECT_EQ(log_messages(result.out).back(),
            "Audit: 1 symbols, 100 fundings, 0 gaps, 0 fundings missing, 1 stale");
  EXPECT_EQ(integrity_check(db), "ok");
  EXPECT_EQ(stored_fundings(db), before);
}

// A store made by today's version, in the rollback journal, is switched to
// the WAL journal by the next run and keeps every row.
TEST_F(StoreBesideOthers, RollbackJournalStoreIsSwitchedAndKeepsItsRows) {
  store_oldest_rows(true);
  ASSERT_EQ(journal_mode(db), "delete");

  const auto result = mock.run_dozozur(fetch(false));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(reports_in(result.out).empty()) << result.out;
  EXPECT_EQ(journal_mode(db), "wal");
  EXPECT_EQ(integrity_check(db), "ok");
  EXPECT_EQ(stored_fundings(db), whole_history());
}

// A reader's connection (not a transaction) open from before the run to
// after its end keeps the run's close from being the last, which would
// have put the WAL's pages in the file: a copy of the database file alone,
// taken then, still holds every row.
TEST_F(StoreBesideOthers, CopyOfTheFileAloneAfterARunHoldsEveryRow) {
  store_oldest_rows();
  sqlite_file reader(db);
  EXPECT_EQ(reader.column("SELECT count(*) FROM fundings"),
            std::vector<std::string>{std::to_string(STORED_BEFORE)});

  const auto result = mock.run_dozozur(fetch(false));
  EXPECT_TRUE(reports_in(result.out).empty()) << result.out;
  const auto copy = work.path() / "copy.db";
  fs::copy_file(db, copy);
  EXPECT_EQ(stored_fundings(copy), whole_history());
}

/// Runs `argv` as the account nobody, which may read the store's files but
/// not write beside them.
process_result as_nobody(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return run_process(argv);
}

// The tool, run as root, makes its store in a directory only root may write;
// another account then reads every row with the sqlite3 shell, with Python's
// sqlite3 module (read-only and plain), and with the tool's own export.
TEST_F(StoreBesideOthers, AnotherAccountReadsTheStore) {
  // The test's own directory is private; the store's must let others in.
  fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const auto store = work.path() / "store" / "fundings.db";
  const auto result = mock.run_dozozur(fetch_args(store, {"btc"}, fetch_period{first}));
  ASSERT_TRUE(reports_in(result.out).empty()) << result.out;
  ASSERT_EQ(fs::status(store.parent_path()).permissions() & fs::perms::others_write,
            fs::perms::none);

  const auto whole = whole_history();
  const std::string summary = std::to_string(whole.size()) + "|" +
                              std::to_string(whole.front().ts) + "|" +
                              std::to_string(whole.back().ts) + "\n";
  const std::string query = "SELECT count(*), min(ts), max(ts) FROM fundings";
  const std::string python = "import sqlite3, sys\n"
                             "connection = sqlite3.connect(sys.argv[1], uri=True)\n"
                             "print(*connection.execute(sys.argv[2]).fetchone(), sep='|')\n";
  for (const auto &argv : std::vector<std::vector<std::string>>{
           {"sqlite3", store.string(), query},
           {"/usr/bin/python3", "-c", python, "file:" + store.string() + "?mode=ro", query},
           {"/usr/bin/python3", "-c", python, store.string(), query}}) {
    SCOPED_TRACE(argv.front() + " " + argv.at(argv.size() - 2));
    const auto read = as_nobody(argv);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, summary) << read.err;
  }

  const auto exports = work.path() / "exports";
  fs::create_directory(exports);
  fs::permissions(exports, fs::perms::all);
  const auto file = exports / "fundings.csv";
  const auto exported =
      as_nobody({dozozur_binary().string(), "--export", "fundings", "--exchanges", "binance",
                 "--symbols", "btc", "--db", store.string(), "--file", file.string()});
  EXPECT_TRUE(reports_in(exported.out).empty()) << exported.out;
  const auto text = read_file(file);
  EXPECT_TRUE(text == export_text(whole)) << text.size() << " bytes exported";
  // Nobody could remove the WAL journal's files, and nobody did.
  EXPECT_TRUE(fs::exists(store.string() + "-wal"));
  EXPECT_TRUE(fs::exists(store.string() + "-shm"));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
