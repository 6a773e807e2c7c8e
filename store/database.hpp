#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/enumerations.hpp"
#include "commons/time_point.hpp"
#include "store/export_line.hpp"
#include "store/statement.hpp"

struct sqlite3;

namespace zolvan::fetcher {

using dozozur::exchange;
class Database;

/// An exchange with the name that the export's lines and log give it.
struct named_exchange {
  exchange number;
  std::string_view name;
};

/// The interval field of the rows an export writes, as its caller measures
/// it; without one every row says 8.
class export_intervals {
public:
  export_intervals() = default;
  virtual ~export_intervals() = default;
  export_intervals(const export_intervals &) = delete;
  export_intervals &operator=(const export_intervals &) = delete;

  /// Before the rows of `exchange` are read, in the export's read
  /// transaction: the rows to come are those stored in [from, till) of the
  /// symbols that `filters` select and of `coin_symbols`.
  virtual void measure(Database &db, exchange exchange, const std::set<std::string> &filters,
                       const std::set<std::string> &coin_symbols, const commons::time_point &from,
                       const commons::time_point &till) = 0;
  /// The field of the row of `symbol` at `ts_ms`, one of those measured.
  virtual std::string_view hours(std::string_view symbol, std::int64_t ts_ms) = 0;
};

/// The funding store: one SQLite file with the table "fundings", one
/// connection and three statements prepared once and reused for the run (a
/// read of the stored times prepares its own). The file is kept in SQLite's WAL
/// journal, so that readers and the run's commits do not block each other;
/// its "-wal" and "-shm" files stay beside it between runs. The venues'
/// fetches share the connection, one use at a time (see `exclusive_use`).
class Database {
public:
  /// Creates the parent directory if needed, opens or creates the file and its
  /// table, switches it to the WAL journal where the storage allows, and
  /// prepares the statements. Every call waits up to `lock_wait` for another
  /// connection's lock before it fails with "database is locked"; zero fails
  /// at once.
  explicit Database(const std::filesystem::path &path, std::chrono::milliseconds lock_wait = {});
  /// Copies the committed pages from the WAL into the database file, so that
  /// a copy of that file alone is complete, then closes. After a commit it
  /// waits up to the lock wait for other connections to let it, unless a
  /// call has already waited in vain; a failure goes unreported.
  ~Database();

  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;
  Database(Database &&) = delete;
  Database &operator=(Database &&) = delete;

  /// The connection for the calling thread alone while the lock lives: every
  /// call of the store takes it, a transaction and a statement prepared
  /// outside the store for their lifetime, so that no thread's statement
  /// runs inside another's transaction. Waiting for it is not the lock wait,
  /// which is for other processes' locks.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> exclusive_use();

  /// Earliest and latest stored funding time of exactly this symbol; the
  /// epoch twice when nothing is stored.
  std::pair<commons::time_point, commons::time_point> get_fundings_range(const exchange &exchange,
                                                                         const std::string &symbol);

  void begin_transaction();
  /// Inserts the rate, or replaces the rate already stored for the same key.
  void insert_funding(const exchange &exchange, const std::string &symbol, commons::time_point ts,
                      double rate);
  void commit();
  void rollback();

  /// Writes the stored rates of each exchange in turn, in the half-open
  /// window [from, till) (till at the epoch: up to now), as semicolon-separated
  /// lines under one header: a block in time order for each filter, of every
  /// symbol that contains it, then, with `coins`, one of the perpetuals whose
  /// stored contract has one of them as its base currency. The lines are in
  /// `format`; their interval field is 8, or what `intervals` measures. What
  /// an export reads besides the rows (intervals, contracts) comes from the
  /// same read transaction.
  void export_fundings(const std::vector<named_exchange> &exchanges,
                       const std::set<std::string> &symbols, const std::set<std::string> &coins,
                       const commons::time_point &from, const commons::time_point &till,
                       const std::filesystem::path &path, export_format format = {},
                       export_intervals *intervals = nullptr);

  /// The latest funding time stored for exactly this symbol before `before`,
  /// in milliseconds; nothing when there is none. A failure throws at
  /// `where`.
  std::optional<std::int64_t> latest_funding_before(const exchange &exchange,
                                                    const std::string &symbol,
                                                    const commons::time_point &before,
                                                    const char *where);

  /// Whether one of `filters` selects `symbol` as the export's query does:
  /// SQL LIKE "%filter%", with "_" and "%" wildcards. A failure throws at
  /// `where`.
  bool selected_for_export(const std::string &symbol, const std::set<std::string> &filters,
                           const char *where);

  /// SQLite's quick check of the whole file: its first 10 findings, or "ok"
  /// alone for a sound file. A check that cannot run throws SQLite's message
  /// at `where`.
  std::vector<std::string> quick_check(const char *where);

  /// The path the store was opened with, as given.
  const std::filesystem::path &path() const { return path_; }

private:
  struct connection_closer {
    void operator()(sqlite3 *connection) const;
  };
  using connection = std::unique_ptr<sqlite3, connection_closer>;

  /// Throws SQLite's message for the connection, at `where`, unless `result`
  /// is `wanted`.
  void check(int result, int wanted, const char *where);
  void execute(const char *sql, const char *where);
  friend class statement;

  std::filesystem::path path_;
  // Recursive: a transaction's holder goes on to insert, read and record.
  std::recursive_mutex use_mtx_;
  // Declared before the statements, so it is closed after they are finalised.
  connection db;
  // Prepared by the constructor, once the table exists.
  std::optional<statement> stmt_export_fundings;
  std::optional<statement> stmt_get_fundings_range;
  std::optional<statement> stmt_insert_funding;
  // Prepared when first needed.
  std::optional<statement> stmt_symbol_like;
  std::optional<statement> stmt_latest_before;
  // What the checkpoint at close may wait for (see the destructor).
  bool committed = false;
  bool waited_in_vain = false;
};

} // namespace zolvan::fetcher
