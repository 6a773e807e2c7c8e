#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/expected_rows.hpp"

struct sqlite3;

namespace zolvan::testing {

/// A plain SQLite connection for preparing and inspecting a database file
/// beside the tool, so that tests do not check the store with itself.
class sqlite_file {
public:
  enum class access { read_write, read_only };

  /// Opens the database at `path`, which `read_write` creates if missing;
  /// throws std::runtime_error with SQLite's message on failure.
  explicit sqlite_file(const std::filesystem::path &path, access mode = access::read_write);

  /// Runs `sql`, throwing std::runtime_error with SQLite's message on failure.
  void execute(const std::string &sql);
  /// The first column of every row of `sql`, as text ("NULL" for a NULL).
  std::vector<std::string> column(const std::string &sql);
  /// Creates the "fundings" table in the layout the tool uses.
  void create_fundings_table();
  /// Creates the "contracts" table in the layout the tool's fetch makes it;
  /// tests fill it by SQL.
  void create_contracts_table();
  void insert_funding(int exchange, const std::string &symbol, std::int64_t ts_milliseconds,
                      double rate);
  /// Every row of "fundings", by exchange, symbol and time.
  std::vector<stored_funding> fundings();

private:
  struct closer {
    void operator()(sqlite3 *connection) const;
  };
  std::unique_ptr<sqlite3, closer> connection_;
};

/// Every row of "fundings" of the database at `path`, read without writing.
std::vector<stored_funding> stored_fundings(const std::filesystem::path &path);

/// The answer of "PRAGMA integrity_check" for the database at `path`, its
/// rows joined by line feeds: "ok" for a sound file. The connection may
/// write, so a journal left by a killed writer is rolled back first, as the
/// tool's next run would do.
std::string integrity_check(const std::filesystem::path &path);

/// The journal mode of the database at `path`: "wal", or "delete" for the
/// rollback journal.
std::string journal_mode(const std::filesystem::path &path);

/// Whether the database at `path` has the table "fundings" (a run killed
/// early may not have created it).
bool has_fundings_table(const std::filesystem::path &path);

/// Two rows of `symbol` from `first_ms` on, as an earlier run would have
/// left them in a new store at `path`; the rows as stored.
std::vector<stored_funding> store_earlier_rows(const std::filesystem::path &path,
                                               const std::string &symbol, std::int64_t first_ms);

} // namespace zolvan::testing
