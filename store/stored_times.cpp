#include "store/stored_times.hpp"

#include <sqlite3.h>

#include "store/sqlite_binding.hpp"

namespace zolvan::fetcher {

namespace {

// Served by the primary key's index in its own order: no sort, and every
// symbol's times arrive together, oldest first.
constexpr const char *SELECT_FUNDING_TIMES =
    "SELECT symbol, ts FROM fundings WHERE exchange = :exchange AND ts >= :from AND ts < :till "
    "ORDER BY symbol, ts;";

} // namespace

stored_times::stored_times(Database &db, exchange exchange, const commons::time_point &from,
                           const commons::time_point &till, const char *where)
    // Prepared here, not with the store's own statements: a run that neither
    // audits nor measures never needs it.
    : db_(db), select_(db.prepare(SELECT_FUNDING_TIMES, where)), where_(where) {
  sqlite3_stmt *statement = select_.get();
  bind_int(statement, ":exchange", static_cast<int>(exchange));
  bind_int64(statement, ":from", commons::to_milliseconds(from));
  bind_int64(statement, ":till", commons::to_milliseconds(till));
}

std::optional<stored_times::row> stored_times::next() {
  sqlite3_stmt *statement = select_.get();
  const int step = sqlite3_step(statement);
  if (step != SQLITE_ROW) {
    db_.check(step, SQLITE_DONE, where_);
    return std::nullopt;
  }
  // The text first, then its length, as SQLite asks.
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
  return row{{text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))},
             sqlite3_column_int64(statement, 1)};
}

} // namespace zolvan::fetcher
