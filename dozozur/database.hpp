#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "commons/time_point.hpp"
#include "dozozur/enumerations.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zolvan::fetcher {

using dozozur::exchange;
struct audit_counts;
class funding_audit;
struct exchange_listings;
class measured_intervals;

/// The funding store: one SQLite file with the table "fundings", one
/// connection and three statements prepared once and reused for the run (an
/// audit prepares its own when it runs). The file is kept in SQLite's WAL
/// journal, so that readers and the run's commits do not block each other;
/// its "-wal" and "-shm" files stay beside it between runs.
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

  /// Writes the stored rates of each exchange in turn, of every symbol that
  /// contains a filter, in the half-open window [from, till), as
  /// semicolon-separated lines under one header. Their interval field is 8,
  /// or with `with_measured_intervals` the interval the audit's rules measure
  /// from the stored times in the window; both then come from one read
  /// transaction.
  void export_fundings(const std::set<exchange> &exchanges, const std::set<std::string> &symbols,
                       const commons::time_point &from, const commons::time_point &till,
                       const std::filesystem::path &path, bool with_measured_intervals = false);

  /// Audits the stored funding times of every symbol that contains a filter,
  /// in the half-open window [from, till), for gaps: logs a line per symbol
  /// with its anomalies, then the totals, and returns them. A stale symbol
  /// counts as `listings` judge it; with `alert_days`, only gaps that recent
  /// count. Reads in key order, one symbol at a time.
  audit_counts audit_fundings(const exchange &exchange, const std::set<std::string> &symbols,
                              const commons::time_point &from, const commons::time_point &till,
                              const exchange_listings &listings,
                              std::optional<std::int64_t> alert_days);

private:
  struct connection_closer {
    void operator()(sqlite3 *connection) const;
  };
  struct statement_finalizer {
    void operator()(sqlite3_stmt *statement) const;
  };
  using connection = std::unique_ptr<sqlite3, connection_closer>;
  using statement = std::unique_ptr<sqlite3_stmt, statement_finalizer>;

  /// Throws SQLite's message for the connection, at `where`, unless `result`
  /// is `wanted`.
  void check(int result, int wanted, const char *where);
  statement prepare(std::string_view sql,
                    const char *where = "zolvan::fetcher::Database::Database()::prepare");
  void execute(const char *sql, const char *where);
  /// Feeds the stored funding times of `exchange` in [from, till), read in
  /// the primary key's order (each symbol's times together, oldest first, no
  /// sort), to one audit per symbol, made by `audit_of` (none: the symbol is
  /// passed over), and hands each to `finished` after its last time. A failed
  /// step throws at `where`: it must not pass for the end of the rows.
  void audit_stored_times(
      const exchange &exchange, const commons::time_point &from, const commons::time_point &till,
      const char *where,
      const std::function<std::optional<funding_audit>(const std::string &)> &audit_of,
      const std::function<void(funding_audit &)> &finished);
  /// The intervals of the symbols the export selects, in its window: one
  /// pass in key order, as the audit reads.
  measured_intervals measure_intervals(const exchange &exchange,
                                       const std::set<std::string> &symbols,
                                       const commons::time_point &from,
                                       const commons::time_point &till);

  // Declared before the statements, so it is closed after they are finalised.
  connection db;
  statement stmt_export_fundings;
  statement stmt_get_fundings_range;
  statement stmt_insert_funding;
  // What the checkpoint at close may wait for (see the destructor).
  bool committed = false;
  bool waited_in_vain = false;
};

} // namespace zolvan::fetcher
