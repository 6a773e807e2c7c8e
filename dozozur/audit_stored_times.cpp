#include <sqlite3.h>

#include <string_view>

#include "dozozur/database.hpp"
#include "dozozur/funding_audit.hpp"
#include "dozozur/sqlite_binding.hpp"

namespace zolvan::fetcher {

namespace {

// Served by the primary key's index in its own order: no sort, and every
// symbol's times arrive together, oldest first.
constexpr const char *SELECT_FUNDING_TIMES =
    "SELECT symbol, ts FROM fundings WHERE exchange = :exchange AND ts >= :from AND ts < :till "
    "ORDER BY symbol, ts;";

} // namespace

void Database::audit_stored_times(
    const exchange &exchange, const commons::time_point &from, const commons::time_point &till,
    const char *where,
    const std::function<std::optional<funding_audit>(const std::string &)> &audit_of,
    const std::function<void(funding_audit &)> &finished) {
  // Prepared here, not with the others: a run that neither audits nor
  // measures never needs it.
  const statement select = prepare(SELECT_FUNDING_TIMES, where);
  sqlite3_stmt *statement = select.get();
  bind_int(statement, ":exchange", static_cast<int>(exchange));
  bind_int64(statement, ":from", commons::to_milliseconds(from));
  bind_int64(statement, ":till", commons::to_milliseconds(till));

  std::optional<std::string> symbol;  // of the rows being read
  std::optional<funding_audit> audit; // of `symbol`, unless it is passed over
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    // The text first, then its length, as SQLite asks.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    const std::string_view row_symbol(text,
                                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    if (!symbol || row_symbol != *symbol) {
      if (audit) finished(*audit);
      symbol.emplace(row_symbol);
      audit = audit_of(*symbol);
    }
    if (audit) audit->add(sqlite3_column_int64(statement, 1));
  }
  check(step, SQLITE_DONE, where);
  if (audit) finished(*audit);
}

} // namespace zolvan::fetcher
