#include "support/stored_fundings.hpp"

#include <memory>
#include <stdexcept>

#include <sqlite3.h>

namespace zolvan::testing {

namespace {

struct connection_closer {
  void operator()(sqlite3 *connection) const { sqlite3_close(connection); }
};
struct statement_finalizer {
  void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

} // namespace

std::ostream &operator<<(std::ostream &out, const stored_funding &row) {
  return out << '{' << row.exchange << ", " << row.symbol << ", " << row.ts << ", " << row.rate
             << '}';
}

std::vector<stored_funding> stored_fundings(const std::filesystem::path &path) {
  sqlite3 *raw_connection = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw_connection, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, connection_closer> connection(raw_connection);
  if (opened != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(raw_connection));

  sqlite3_stmt *raw_statement = nullptr;
  if (sqlite3_prepare_v2(connection.get(),
                         "SELECT exchange, symbol, ts, rate FROM fundings ORDER BY exchange, "
                         "symbol, ts",
                         -1, &raw_statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(connection.get()));
  const std::unique_ptr<sqlite3_stmt, statement_finalizer> statement(raw_statement);

  std::vector<stored_funding> rows;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int(statement.get(), 0),
                    reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 1)),
                    sqlite3_column_int64(statement.get(), 2),
                    sqlite3_column_double(statement.get(), 3)});
  }
  if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(connection.get()));
  return rows;
}

} // namespace zolvan::testing
