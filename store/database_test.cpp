#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commons/exception.hpp"
#include "store/backfill_record.hpp"
#include "store/database.hpp"
#include "store/transaction.hpp"
#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/process.hpp"
#include "support/raised.hpp"
#include "support/sqlite_file.hpp"

namespace {
namespace TEST_FILE_ID {

using zolvan::dozozur::exchange;
using zolvan::fetcher::Database;
using zolvan::testing::raised_by;
using zolvan::testing::sqlite_file;
using zolvan::testing::temp_dir;
using zolvan::testing::utc_milliseconds;
using namespace std::chrono_literals;

using time_point = std::chrono::system_clock::time_point;
const time_point EPOCH{};

time_point at_milliseconds(std::int64_t milliseconds) {
  return time_point(std::chrono::milliseconds(milliseconds));
}

void expect_raised(const std::optional<zolvan::exception> &raised, const std::string &message,
                   const std::string &where) {
  ASSERT_TRUE(raised.has_value()) << "nothing raised, expected: " << message;
  EXPECT_EQ(raised->what(), message);
  EXPECT_EQ(raised->trace, std::vector<std::string>{where});
}

class DatabaseTest : public ::testing::Test {
protected:
  /// The rows counted in a copy of the database file alone, without its
  /// journal: what the file holds by itself.
  std::vector<std::string> count_in_a_copy_of_the_file() const {
    const auto copy = dir.path() / "copy.db";
    std::filesystem::copy_file(db_path, copy);
    return sqlite_file(copy).column("SELECT count(*) FROM fundings");
  }

  temp_dir dir;
  std::filesystem::path db_path = dir.path() / "fundings.db";
};

TEST_F(DatabaseTest, CreatesTheTableOnceAndReusesIt) {
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 8));
  {
    Database db(db_path);
    db.insert_funding(exchange::binance, "BTCUSDT", t, 0.0001);
  }
  Database reopened(db_path);

  sqlite_file file(db_path);
  EXPECT_EQ(file.column("SELECT sql FROM sqlite_master WHERE name = 'fundings'"),
            std::vector<std::string>{
                "CREATE TABLE \"fundings\" (\"exchange\" INTEGER NOT NULL,\"symbol\" TEXT NOT "
                "NULL,\"ts\" INTEGER NOT NULL,\"rate\" REAL NOT NULL,CONSTRAINT \"est\" PRIMARY "
                "KEY(\"exchange\", \"symbol\", \"ts\"))"});
  // Only the primary key's own index: no further index is created.
  EXPECT_EQ(file.column("SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"fundings", "sqlite_autoindex_fundings_1"}));
  EXPECT_EQ(reopened.get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(t, t));
}

TEST_F(DatabaseTest, InsertOfAStoredKeyReplacesItsRate) {
  Database db(db_path);
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 8));
  db.insert_funding(exchange::binance, "BTCUSDT", t, 0.0001);
  db.insert_funding(exchange::binance, "BTCUSDT", t, -0.0002);
  db.insert_funding(exchange::binance, "BTCUSDT", t, -0.0002);
  // Another symbol (by letter case only) and another exchange are other keys.
  db.insert_funding(exchange::binance, "btcusdt", t, 0.5);
  db.insert_funding(static_cast<exchange>(2), "BTCUSDT", t, 0.7);

  sqlite_file file(db_path);
  EXPECT_EQ(
      file.column("SELECT exchange || ';' || symbol || ';' || ts || ';' || rate FROM "
                  "fundings ORDER BY exchange, symbol"),
      (std::vector<std::string>{"1;BTCUSDT;1704096000000;-0.0002", "1;btcusdt;1704096000000;0.5",
                                "2;BTCUSDT;1704096000000;0.7"}));
}

TEST_F(DatabaseTest, RangeMatchesExchangeAndSymbolExactly) {
  Database db(db_path);
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(EPOCH, EPOCH));

  const auto first = at_milliseconds(utc_milliseconds(2023, 12, 31, 16));
  const auto last = at_milliseconds(utc_milliseconds(2024, 1, 2, 0));
  db.insert_funding(exchange::binance, "BTCUSDT", first + 8h, 0.1);
  db.insert_funding(exchange::binance, "BTCUSDT", last, 0.2);
  db.insert_funding(exchange::binance, "BTCUSDT", first, 0.3);
  db.insert_funding(exchange::binance, "BTCUSDTX", first - 8h, 0.4);
  db.insert_funding(exchange::binance, "BTCUSD", last + 8h, 0.5);

  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(first, last));
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "btcusdt"), std::pair(EPOCH, EPOCH));
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BTC"), std::pair(EPOCH, EPOCH));
  EXPECT_EQ(db.get_fundings_range(static_cast<exchange>(2), "BTCUSDT"), std::pair(EPOCH, EPOCH));
}

TEST_F(DatabaseTest, TimesAreStoredAsMillisecondsTruncatedTowardZero) {
  Database db(db_path);
  const auto later = at_milliseconds(1704096000123) + 999999ns;
  const auto before_epoch = at_milliseconds(-1) - 500000ns;
  db.insert_funding(exchange::binance, "LATER", later, 0.1);
  db.insert_funding(exchange::binance, "BEFORE", before_epoch, 0.1);

  sqlite_file file(db_path);
  EXPECT_EQ(file.column("SELECT ts FROM fundings ORDER BY ts"),
            (std::vector<std::string>{"-1", "1704096000123"}));
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "LATER").first,
            at_milliseconds(1704096000123));
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BEFORE").second, at_milliseconds(-1));
}

TEST_F(DatabaseTest, RollbackDiscardsThePageAndCommitKeepsIt) {
  Database db(db_path);
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 0));

  db.begin_transaction();
  db.insert_funding(exchange::binance, "BTCUSDT", t, 0.1);
  db.insert_funding(exchange::binance, "BTCUSDT", t + 8h, 0.2);
  db.rollback();
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(EPOCH, EPOCH));

  db.begin_transaction();
  db.insert_funding(exchange::binance, "ETHUSDT", t, 0.1);
  db.insert_funding(exchange::binance, "ETHUSDT", t + 8h, 0.2);
  db.commit();
  sqlite_file file(db_path);
  EXPECT_EQ(file.column("SELECT COUNT(*) FROM fundings"), std::vector<std::string>{"2"});
}

TEST_F(DatabaseTest, TransactionMisuseRaisesWithItsLocation) {
  Database db(db_path);
  expect_raised(raised_by([&] { db.rollback(); }), "cannot rollback - no transaction is active",
                "zolvan::fetcher::Database::rollback()");
  expect_raised(raised_by([&] { db.commit(); }), "cannot commit - no transaction is active",
                "zolvan::fetcher::Database::commit()");
  db.begin_transaction();
  expect_raised(raised_by([&] { db.begin_transaction(); }),
                "cannot start a transaction within a transaction",
                "zolvan::fetcher::Database::begin_transaction()");
  // The outer transaction is still usable after the failed nested begin.
  db.rollback();
}

// The venues' threads share the connection: while one holds a transaction,
// another's read, record and transaction wait for it, without the lock wait
// (there is none here), and none of them lands in the first one's.
TEST_F(DatabaseTest, ThreadsSharingTheConnectionTakeTurns) {
  Database db(db_path);
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 0));
  std::promise<void> begun;
  std::jthread first([&] {
    zolvan::fetcher::transaction open(db);
    db.insert_funding(exchange::binance, "BTCUSDT", t, 0.1);
    begun.set_value();
    std::this_thread::sleep_for(100ms);
    open.rollback();
  });
  begun.get_future().wait();
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(EPOCH, EPOCH));
  zolvan::fetcher::record_backfill_start(db, exchange::okx, "BTC-USDT-SWAP", t);
  {
    zolvan::fetcher::transaction open(db);
    db.insert_funding(exchange::binance, "ETHUSDT", t, 0.2);
    open.commit();
  }
  first.join();
  EXPECT_EQ(sqlite_file(db_path).column("SELECT symbol FROM fundings"),
            std::vector<std::string>{"ETHUSDT"});
  EXPECT_EQ(zolvan::fetcher::unfinished_backfills(db, exchange::okx, "test"),
            (std::vector<zolvan::fetcher::unfinished_backfill>{{"BTC-USDT-SWAP", t}}));
}

// Without a lock wait, a call that meets another connection's lock fails at
// once. In the WAL journal only a write meets one (another writer's); reads
// go on beside it.
TEST_F(DatabaseTest, WithoutLockWaitAWriterFailsTheWriteAtOnce) {
  Database db(db_path);
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 0));
  db.insert_funding(exchange::binance, "BTCUSDT", t, 0.1);

  sqlite_file other(db_path);
  other.execute("BEGIN IMMEDIATE");
  expect_raised(raised_by([&] { db.insert_funding(exchange::binance, "BTCUSDT", t, 0.2); }),
                "database is locked", "zolvan::fetcher::Database::insert_funding()");
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(t, t));
  other.execute("ROLLBACK");
  // The failed insert does not fail the next one once the lock is gone.
  db.insert_funding(exchange::binance, "BTCUSDT", t, 0.3);
  EXPECT_EQ(sqlite_file(db_path).column("SELECT rate FROM fundings"),
            std::vector<std::string>{"0.3"});
}

// A store that another connection was reading when it was opened cannot be
// switched to the WAL journal and stays in the rollback journal, where an
// exclusive lock shuts readers out too: neither a failed range query nor a
// failed export may pass for "no rows".
TEST_F(DatabaseTest, InTheRollbackJournalALockFailsEveryCallAtOnce) {
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 0));
  sqlite_file other(db_path);
  other.create_fundings_table();
  other.insert_funding(1, "BTCUSDT", utc_milliseconds(2024, 1, 1, 0), 0.1);
  other.execute("BEGIN");
  other.column("SELECT count(*) FROM fundings");
  Database db(db_path);
  other.execute("COMMIT");
  EXPECT_EQ(other.column("PRAGMA journal_mode"), std::vector<std::string>{"delete"});

  other.execute("BEGIN EXCLUSIVE");
  expect_raised(raised_by([&] { db.get_fundings_range(exchange::binance, "BTCUSDT"); }),
                "database is locked", "zolvan::fetcher::Database::get_fundings_range()");
  expect_raised(raised_by([&] { db.insert_funding(exchange::binance, "BTCUSDT", t, 0.2); }),
                "database is locked", "zolvan::fetcher::Database::insert_funding()");
  std::optional<zolvan::exception> export_failure;
  zolvan::testing::captured_stdout([&] {
    export_failure = raised_by([&] {
      db.export_fundings({{exchange::binance, "binance"}}, {"btc"}, {}, EPOCH, t + 1h,
                         dir.path() / "export.csv");
    });
  });
  expect_raised(export_failure, "database is locked",
                "zolvan::fetcher::Database::export_fundings()");

  other.execute("ROLLBACK");
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(t, t));
}

// With a lock wait, a write waits for another writer: it goes through when
// the other lets go within the wait, and fails with SQLite's message, not
// before the wait is over, when it does not.
TEST_F(DatabaseTest, AWriteWaitsForAnotherWriterUpToTheLockWait) {
  Database db(db_path, 3s);
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 0));

  sqlite_file other(db_path);
  other.execute("BEGIN IMMEDIATE");
  std::jthread release([&] {
    std::this_thread::sleep_for(300ms);
    other.execute("ROLLBACK");
  });
  const auto started = std::chrono::steady_clock::now();
  db.insert_funding(exchange::binance, "BTCUSDT", t, 0.1);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  release.join();
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(t, t));

  Database short_wait(db_path, 500ms);
  other.execute("BEGIN IMMEDIATE");
  const auto waited_from = std::chrono::steady_clock::now();
  expect_raised(raised_by([&] { short_wait.insert_funding(exchange::binance, "BTCUSDT", t, 0.2); }),
                "database is locked", "zolvan::fetcher::Database::insert_funding()");
  EXPECT_GE(std::chrono::steady_clock::now() - waited_from, 500ms);
  other.execute("ROLLBACK");
}

// The range query of an update comes before its first write. Left open, its
// read transaction would keep the write from waiting for another writer,
// and from starting at all after another connection's commit (SQLite's
// "busy snapshot" in WAL): both would fail at once with "database is locked".
TEST_F(DatabaseTest, AWriteAfterTheRangeQueryWaitsForAndFollowsOtherWriters) {
  Database db(db_path, 5s);
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 0));
  db.insert_funding(exchange::binance, "BTCUSDT", t, 0.1);

  // Another connection commits between the query and the write.
  db.get_fundings_range(exchange::binance, "BTCUSDT");
  sqlite_file(db_path).insert_funding(1, "ETHUSDT", utc_milliseconds(2024, 1, 1, 0), 0.3);
  db.begin_transaction();
  db.insert_funding(exchange::binance, "BTCUSDT", t + 8h, 0.2);
  db.commit();

  // Another connection holds the write lock from before the query to after it.
  sqlite_file other(db_path);
  other.execute("BEGIN IMMEDIATE");
  EXPECT_EQ(db.get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(t, t + 8h));
  std::jthread release([&] {
    std::this_thread::sleep_for(300ms);
    other.execute("COMMIT");
  });
  db.begin_transaction();
  db.insert_funding(exchange::binance, "BTCUSDT", t + 16h, 0.4);
  db.commit();
  release.join();

  EXPECT_EQ(
      sqlite_file(db_path).column("SELECT symbol || ' ' || rate FROM fundings ORDER BY ts, symbol"),
      (std::vector<std::string>{"BTCUSDT 0.1", "ETHUSDT 0.3", "BTCUSDT 0.2", "BTCUSDT 0.4"}));
}

/// Stores `rows` eight-hourly rates of BTCUSDT from `first` on, in one
/// transaction, through a store of its own, closed at the end.
void store_rows(const std::filesystem::path &path, time_point first, int rows) {
  Database db(path);
  db.begin_transaction();
  for (int row = 0; row < rows; ++row)
    db.insert_funding(exchange::binance, "BTCUSDT", first + row * 8h, 0.0001 * row);
  db.commit();
}

// The store is in the WAL journal and its "-wal" and "-shm" stay when it
// closes, the "-wal" cut back to nothing. A copy of the database file alone
// holds every committed row, even when another connection stayed open, so
// that the store's close was not the last one.
TEST_F(DatabaseTest, ClosesInTheWalJournalWithEveryRowInTheFile) {
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 0));
  store_rows(db_path, t, 300);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "fundings.db-shm"));
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "fundings.db-wal"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "fundings.db-wal"), 0U);

  sqlite_file reader(db_path);
  EXPECT_EQ(reader.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  store_rows(db_path, t + 300 * 8h, 500);
  EXPECT_EQ(reader.column("SELECT count(*) FROM fundings"), std::vector<std::string>{"800"});

  EXPECT_EQ(count_in_a_copy_of_the_file(), std::vector<std::string>{"800"});
}

// After a commit, the checkpoint at close waits for a reader of an older
// snapshot to finish, so that the database file alone holds the commit while
// the reader's connection stays open.
TEST_F(DatabaseTest, CloseAfterACommitWaitsForAnOlderReader) {
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 0));
  store_rows(db_path, t, 10);
  sqlite_file reader(db_path);
  reader.execute("BEGIN");
  reader.column("SELECT count(*) FROM fundings");

  std::optional<Database> db(std::in_place, db_path, 10s);
  db->begin_transaction();
  db->insert_funding(exchange::binance, "ETHUSDT", t, 0.5);
  db->commit();
  const auto closing = std::chrono::steady_clock::now();
  std::jthread release([&] {
    std::this_thread::sleep_for(500ms);
    reader.execute("COMMIT");
  });
  db.reset();
  EXPECT_GE(std::chrono::steady_clock::now() - closing, 500ms);
  release.join();

  EXPECT_EQ(count_in_a_copy_of_the_file(), std::vector<std::string>{"11"});
}

// A store that committed nothing has nothing of its own to put in the file,
// and one whose call already waited in vain for a writer is to end soon: at
// close, neither waits for that writer again.
TEST_F(DatabaseTest, CloseDoesNotWaitWithoutACommitOrAfterWaitingInVain) {
  const auto t = at_milliseconds(utc_milliseconds(2024, 1, 1, 0));
  store_rows(db_path, t, 10);
  sqlite_file writer(db_path);
  constexpr auto lock_wait = 3s;

  for (const bool commits : {false, true}) {
    SCOPED_TRACE(commits ? "after waiting in vain" : "without a commit");
    std::optional<Database> db(std::in_place, db_path, lock_wait);
    if (commits) {
      db->begin_transaction();
      db->insert_funding(exchange::binance, "ETHUSDT", t, 0.5);
      db->commit();
    }
    writer.execute("BEGIN IMMEDIATE");
    if (commits)
      expect_raised(raised_by([&] { db->insert_funding(exchange::binance, "ETHUSDT", t, 0.6); }),
                    "database is locked", "zolvan::fetcher::Database::insert_funding()");
    else
      EXPECT_EQ(db->get_fundings_range(exchange::binance, "BTCUSDT"), std::pair(t, t + 9 * 8h));

    const auto closing = std::chrono::steady_clock::now();
    db.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, lock_wait / 2);
    writer.execute("ROLLBACK");
  }
}

// Each of these fails half-way through construction, after SQLite handed out
// a connection; the sanitizer build reports any handle left behind.
TEST_F(DatabaseTest, ConstructionFailuresRaiseWithTheirLocation) {
  const std::string not_a_database(4096, 'x');
  zolvan::testing::write_file(db_path, not_a_database);
  expect_raised(raised_by([&] { Database db(db_path); }), "file is not a database",
                "zolvan::fetcher::Database::Database()::table_fundings");
  EXPECT_EQ(zolvan::testing::read_file(db_path), not_a_database);

  const auto other_layout = dir.path() / "other.db";
  sqlite_file(other_layout).execute("CREATE TABLE fundings (exchange INTEGER, symbol TEXT)");
  expect_raised(raised_by([&] { Database db(other_layout); }), "no such column: ts",
                "zolvan::fetcher::Database::Database()::prepare");

  const auto directory = dir.path() / "directory.db";
  std::filesystem::create_directory(directory);
  expect_raised(raised_by([&] { Database db(directory); }), "unable to open database file",
                "zolvan::fetcher::Database::Database()");
}

TEST_F(DatabaseTest, MissingParentDirectoriesAreCreated) {
  const auto nested = dir.path() / "a" / "b" / "fundings.db";
  { Database db(nested); }
  EXPECT_TRUE(std::filesystem::is_regular_file(nested));

  // A parent that cannot be created is the filesystem's own error.
  zolvan::testing::write_file(dir.path() / "plain", "");
  EXPECT_THROW(Database(dir.path() / "plain" / "fundings.db"), std::filesystem::filesystem_error);
}

TEST_F(DatabaseTest, BareFileNameIsAFileInTheWorkingDirectory) {
  const auto result =
      zolvan::testing::run_dozozur({"--export", "fundings", "--exchanges", "binance", "--symbols",
                                    "btc", "--file", "export.csv", "--db", "funding.db"},
                                   {.working_directory = dir.path(), .environment = {}});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(zolvan::testing::reports_in(result.out).empty()) << result.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "funding.db"));
  EXPECT_EQ(sqlite_file(dir.path() / "funding.db")
                .column("SELECT name FROM sqlite_master WHERE type = 'table'"),
            std::vector<std::string>{"fundings"});
}

} // namespace TEST_FILE_ID
} // namespace
