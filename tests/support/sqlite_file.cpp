#include "support/sqlite_file.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace zolvan::testing {

namespace {

struct statement_finalizer {
  void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using statement = std::unique_ptr<sqlite3_stmt, statement_finalizer>;

statement prepared(sqlite3 *connection, const std::string &sql) {
  sqlite3_stmt *raw = nullptr;
  const int result = sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr);
  statement owned(raw);
  if (result != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(connection));
  return owned;
}

/// Steps `query` through its rows, handing each to `row`.
template <class Row> void each_row(sqlite3 *connection, sqlite3_stmt *query, Row row) {
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(query)) == SQLITE_ROW)
    row();
  if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(connection));
}

} // namespace

void sqlite_file::closer::operator()(sqlite3 *connection) const {
  sqlite3_close(connection);
}

sqlite_file::sqlite_file(const std::filesystem::path &path, access mode) {
  sqlite3 *raw = nullptr;
  const int flags =
      mode == access::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // SQLite hands out a connection even when opening fails: owned before the check.
  const int result = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  connection_.reset(raw);
  if (result != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(raw));
}

void sqlite_file::execute(const std::string &sql) {
  char *error = nullptr;
  if (sqlite3_exec(connection_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : sqlite3_errmsg(connection_.get());
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

std::vector<std::string> sqlite_file::column(const std::string &sql) {
  const auto query = prepared(connection_.get(), sql);
  std::vector<std::string> values;
  each_row(connection_.get(), query.get(), [&] {
    const auto *text = sqlite3_column_text(query.get(), 0);
    values.emplace_back(text != nullptr ? reinterpret_cast<const char *>(text) : "NULL");
  });
  return values;
}

void sqlite_file::create_fundings_table() {
  execute("CREATE TABLE fundings (exchange INTEGER NOT NULL, symbol TEXT NOT NULL, ts INTEGER NOT "
          "NULL, rate REAL NOT NULL, CONSTRAINT est PRIMARY KEY (exchange, symbol, ts))");
}

void sqlite_file::create_contracts_table() {
  execute("CREATE TABLE IF NOT EXISTS contracts (exchange INTEGER NOT NULL, symbol TEXT NOT NULL, "
          "perpetual INTEGER NOT NULL, base TEXT, quote TEXT, settle TEXT, kind TEXT, "
          "listed_interval_hours REAL, status TEXT, trading INTEGER NOT NULL, first_seen INTEGER "
          "NOT NULL, last_seen INTEGER NOT NULL, PRIMARY KEY (exchange, symbol))");
}

void sqlite_file::insert_funding(int exchange, const std::string &symbol,
                                 std::int64_t ts_milliseconds, double rate) {
  const auto insert = prepared(connection_.get(), "INSERT INTO fundings VALUES (?, ?, ?, ?)");
  sqlite3_bind_int(insert.get(), 1, exchange);
  sqlite3_bind_text(insert.get(), 2, symbol.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert.get(), 3, ts_milliseconds);
  sqlite3_bind_double(insert.get(), 4, rate);
  each_row(connection_.get(), insert.get(), [] {});
}

std::vector<stored_funding> sqlite_file::fundings() {
  const auto query =
      prepared(connection_.get(),
               "SELECT exchange, symbol, ts, rate FROM fundings ORDER BY exchange, symbol, ts");
  std::vector<stored_funding> rows;
  each_row(connection_.get(), query.get(), [&] {
    rows.push_back({sqlite3_column_int(query.get(), 0),
                    reinterpret_cast<const char *>(sqlite3_column_text(query.get(), 1)),
                    sqlite3_column_int64(query.get(), 2), sqlite3_column_double(query.get(), 3)});
  });
  return rows;
}

std::vector<stored_funding> stored_fundings(const std::filesystem::path &path) {
  return sqlite_file(path, sqlite_file::access::read_only).fundings();
}

std::string integrity_check(const std::filesystem::path &path) {
  std::string answer;
  for (const auto &row : sqlite_file(path).column("PRAGMA integrity_check"))
    answer += (answer.empty() ? "" : "\n") + row;
  return answer;
}

std::string journal_mode(const std::filesystem::path &path) {
  return sqlite_file(path, sqlite_file::access::read_only).column("PRAGMA journal_mode").at(0);
}

bool has_fundings_table(const std::filesystem::path &path) {
  return sqlite_file(path).column(
             "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'fundings'") ==
         std::vector<std::string>{"1"};
}

std::vector<stored_funding> store_earlier_rows(const std::filesystem::path &path,
                                               const std::string &symbol, std::int64_t first_ms) {
  sqlite_file file(path);
  file.create_fundings_table();
  file.insert_funding(1, symbol, first_ms, 0.0001);
  file.insert_funding(1, symbol, first_ms + FUNDING_INTERVAL_MS, -0.00025);
  return file.fundings();
}

} // namespace zolvan::testing
