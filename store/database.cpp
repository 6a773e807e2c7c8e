#include "store/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

#include "commons/exception.hpp"
#include "commons/symbol_filter.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *CREATE_TABLE_FUNDINGS =
    "CREATE TABLE IF NOT EXISTS \"fundings\" (\"exchange\" INTEGER NOT NULL,\"symbol\" TEXT NOT "
    "NULL,\"ts\" INTEGER NOT NULL,\"rate\" REAL NOT NULL,CONSTRAINT \"est\" PRIMARY "
    "KEY(\"exchange\", \"symbol\", \"ts\"))";

constexpr const char *SELECT_FUNDINGS_RANGE =
    "SELECT MIN(ts), MAX(ts) FROM fundings WHERE exchange = :exchange AND symbol = :symbol;";

constexpr const char *UPSERT_FUNDING =
    "INSERT INTO fundings (exchange, symbol, ts, rate) VALUES (:exchange, :symbol, :ts, :rate) ON "
    "CONFLICT (symbol, exchange, ts) DO UPDATE SET rate = excluded.rate;";

constexpr const char *SELECT_FUNDINGS_EXPORT =
    "SELECT exchange, symbol, ts, rate FROM fundings WHERE exchange = :exchange AND symbol LIKE "
    ":symbol AND ts >= :from AND ts < :till ORDER BY ts ASC;";

// The export's own test of a symbol, so that exactly the symbols it writes
// are measured ("_" and "%" are wildcards there).
constexpr const char *SELECT_SYMBOL_LIKE = "SELECT :symbol LIKE :pattern;";

// Stops after 10 findings: a badly damaged file would list thousands.
constexpr const char *QUICK_CHECK = "PRAGMA quick_check(10);";

constexpr const char *SELECT_LATEST_BEFORE =
    "SELECT MAX(ts) FROM fundings WHERE exchange = :exchange AND symbol = :symbol AND ts < "
    ":before;";

/// Keeps the "-wal" and "-shm" files when the last connection closes: an
/// account that may only read the store could neither make them again nor
/// open the store without them.
void keep_wal_files(sqlite3 *connection) {
  int keep = 1;
  // SQLite's own file layer always takes it; any other would only make a
  // reader of another account fail to open, as it does without the setting.
  sqlite3_file_control(connection, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

/// Switches the store to the WAL journal, in which readers never block a
/// commit and a commit never blocks readers. The switch fails, leaving the
/// file as it was, on read-only storage or while another connection keeps the
/// store past the lock wait; the run then goes on in the rollback journal,
/// where its writes fail or succeed as they always did.
void switch_to_wal(sqlite3 *connection) {
  sqlite3_exec(connection, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
}

} // namespace

void Database::connection_closer::operator()(sqlite3 *connection) const {
  sqlite3_close(connection);
}

Database::Database(const std::filesystem::path &path, std::chrono::milliseconds lock_wait)
    : path_(path) {
  // SQLite takes "" for a private temporary database, thrown away at close.
  if (path.empty())
    throw zolvan::exception("Database path is empty", "zolvan::fetcher::Database::Database()");
  // A bare file name has no parent to create: it lives in the working directory.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());

  sqlite3 *opened = nullptr;
  const int result = sqlite3_open(path.c_str(), &opened);
  // SQLite hands out a handle even when opening fails; own it before throwing.
  db.reset(opened);
  check(result, SQLITE_OK, "zolvan::fetcher::Database::Database()");
  keep_wal_files(db.get());
  // Before the first read: even opening meets another process's lock.
  sqlite3_busy_timeout(db.get(), static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                     lock_wait.count(), 0, INT_MAX)));
  // The kept "-wal" is cut back to nothing whenever it is reset or closed.
  execute("PRAGMA journal_size_limit=0;", "zolvan::fetcher::Database::Database()");
  execute(CREATE_TABLE_FUNDINGS, "zolvan::fetcher::Database::Database()::table_fundings");
  switch_to_wal(db.get());

  constexpr const char *prepared_here = "zolvan::fetcher::Database::Database()::prepare";
  stmt_get_fundings_range.emplace(*this, SELECT_FUNDINGS_RANGE, prepared_here,
                                  statement::kept_by_store);
  stmt_insert_funding.emplace(*this, UPSERT_FUNDING, prepared_here, statement::kept_by_store);
  stmt_export_fundings.emplace(*this, SELECT_FUNDINGS_EXPORT, prepared_here,
                               statement::kept_by_store);
}

Database::~Database() {
  // Finalised first: a checkpoint does not run while its own connection reads.
  stmt_latest_before.reset();
  stmt_symbol_like.reset();
  stmt_export_fundings.reset();
  stmt_get_fundings_range.reset();
  stmt_insert_funding.reset();
  // While another connection stays open, this one is not the last to close
  // and SQLite leaves the committed pages in the "-wal"; a copy of the
  // database file alone would miss them. The rows are safe in the WAL either
  // way, so a checkpoint cut short by another connection goes unreported.
  // Only a run that stored rows waits for it, and not for a lock that has
  // already outlasted one whole wait: the run is to end soon after that.
  if (!committed || waited_in_vain) sqlite3_busy_timeout(db.get(), 0);
  sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
}

std::unique_lock<std::recursive_mutex> Database::exclusive_use() {
  return std::unique_lock(use_mtx_);
}

void Database::check(int result, int wanted, const char *where) {
  if (result == wanted) return;
  if ((result & 0xff) == SQLITE_BUSY) waited_in_vain = true;
  throw zolvan::exception(sqlite3_errmsg(db.get()), where);
}

void Database::execute(const char *sql, const char *where) {
  check(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK, where);
}

std::pair<commons::time_point, commons::time_point>
Database::get_fundings_range(const exchange &exchange, const std::string &symbol) {
  const auto use = exclusive_use();
  constexpr const char *where = "zolvan::fetcher::Database::get_fundings_range()";
  try {
    statement &query = *stmt_get_fundings_range;
    query.reset(where);
    query.bind(":exchange", static_cast<int>(exchange));
    query.bind(":symbol", symbol);
    // A failed step (a locked database) throws: it must not pass for
    // "nothing stored". The aggregate's one row holds NULLs, read as the
    // epoch, when nothing is.
    std::pair<commons::time_point, commons::time_point> range;
    if (query.step())
      range = {commons::from_milliseconds(query.column_int64(0)),
               commons::from_milliseconds(query.column_int64(1))};
    // Ended now, not at the next call: a statement left on its row keeps a
    // read transaction open, and the write that follows it could then neither
    // wait for another writer's lock nor start after another's commit.
    query.finish();
    return range;
  } catch (const zolvan::exception &) {
    throw;
  } catch (const std::exception &e) {
    throw zolvan::exception(e.what(), where);
  }
}

void Database::begin_transaction() {
  const auto use = exclusive_use();
  execute("BEGIN TRANSACTION;", "zolvan::fetcher::Database::begin_transaction()");
}

void Database::insert_funding(const exchange &exchange, const std::string &symbol,
                              commons::time_point ts, double rate) {
  const auto use = exclusive_use();
  statement &insert = *stmt_insert_funding;
  insert.reset("zolvan::fetcher::Database::insert_funding()");
  insert.bind(":exchange", static_cast<int>(exchange));
  insert.bind(":symbol", symbol);
  insert.bind(":ts", commons::to_milliseconds(ts));
  insert.bind(":rate", rate);
  insert.execute();
}

void Database::commit() {
  const auto use = exclusive_use();
  try {
    execute("COMMIT;", "zolvan::fetcher::Database::commit()");
    committed = true;
  } catch (const zolvan::exception &) {
    // A commit refused for a lock (or a full disk) leaves the transaction
    // open: its page would stay visible to this connection only, to be
    // exported and then lost at close, and the next page could not begin.
    // Give it up here; the error already holds the commit's own message.
    if (sqlite3_get_autocommit(db.get()) == 0)
      sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    throw;
  }
}

void Database::rollback() {
  const auto use = exclusive_use();
  execute("ROLLBACK;", "zolvan::fetcher::Database::rollback()");
}

std::optional<std::int64_t> Database::latest_funding_before(const exchange &exchange,
                                                            const std::string &symbol,
                                                            const commons::time_point &before,
                                                            const char *where) {
  const auto use = exclusive_use();
  if (!stmt_latest_before)
    stmt_latest_before.emplace(*this, SELECT_LATEST_BEFORE, where, statement::kept_by_store);
  statement &query = *stmt_latest_before;
  query.reset(where);
  query.bind(":exchange", static_cast<int>(exchange));
  query.bind(":symbol", symbol);
  query.bind(":before", commons::to_milliseconds(before));
  std::optional<std::int64_t> latest;
  if (query.step() && !query.column_is_null(0)) latest = query.column_int64(0);
  // Ended now: a statement left on its row keeps a read transaction open.
  query.finish();
  return latest;
}

bool Database::selected_for_export(const std::string &symbol, const std::set<std::string> &filters,
                                   const char *where) {
  const auto use = exclusive_use();
  if (!stmt_symbol_like)
    stmt_symbol_like.emplace(*this, SELECT_SYMBOL_LIKE, where, statement::kept_by_store);
  statement &query = *stmt_symbol_like;
  for (const auto &filter : filters) {
    const std::string pattern = like_pattern(filter);
    query.reset(where);
    query.bind(":symbol", symbol);
    query.bind(":pattern", pattern);
    const bool matches = query.step() && query.column_int(0) != 0;
    // Ended now: a statement left on its row keeps a read transaction open.
    query.finish();
    if (matches) return true;
  }
  return false;
}

std::vector<std::string> Database::quick_check(const char *where) {
  const auto use = exclusive_use();
  statement check_file(*this, QUICK_CHECK, where);
  std::vector<std::string> findings;
  while (check_file.step())
    findings.emplace_back(check_file.column_text(0));
  return findings;
}

} // namespace zolvan::fetcher
