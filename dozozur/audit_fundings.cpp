#include <sqlite3.h>

#include <optional>
#include <string_view>

#include "commons/join.hpp"
#include "console/console.hpp"
#include "dozozur/contract_lists.hpp"
#include "dozozur/database.hpp"
#include "dozozur/funding_audit.hpp"
#include "dozozur/sqlite_binding.hpp"
#include "dozozur/symbol_filter.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *AUDIT_LOCATION = "zolvan::fetcher::Database::audit_fundings()";

// Served by the primary key's index in its own order: no sort, and every
// symbol's times arrive together, oldest first.
constexpr const char *SELECT_FUNDINGS_AUDIT =
    "SELECT symbol, ts FROM fundings WHERE exchange = :exchange AND ts >= :from AND ts < :till "
    "ORDER BY symbol, ts;";

void log_symbol(funding_audit &audit, audit_counts &totals) {
  auto finished = audit.finish();
  for (const auto &line : finished.lines)
    console::log(line);
  totals += finished.counts;
}

} // namespace

audit_counts Database::audit_fundings(const exchange &exchange,
                                      const std::set<std::string> &symbols,
                                      const commons::time_point &from,
                                      const commons::time_point &till,
                                      const exchange_listings &listings,
                                      std::optional<std::int64_t> alert_days) {
  console::log("Auditing fundings...");
  console::log("  Exchange: binance");
  console::log("  Symbols: " + commons::join(symbols));
  console::log("  Period start: " + commons::time_point_to_gmt_timestamp(from));
  console::log("  Period end: " + commons::time_point_to_gmt_timestamp(till));

  // Prepared here, not with the others: a run without an audit never needs it.
  const statement select = prepare(SELECT_FUNDINGS_AUDIT, AUDIT_LOCATION);
  sqlite3_stmt *statement = select.get();
  bind_int(statement, ":exchange", static_cast<int>(exchange));
  const std::int64_t till_ms = commons::to_milliseconds(till);
  bind_int64(statement, ":from", commons::to_milliseconds(from));
  bind_int64(statement, ":till", till_ms);

  audit_counts totals;
  std::optional<std::string> symbol;  // of the rows being read
  std::optional<funding_audit> audit; // of `symbol`, when a filter selects it
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    // The text first, then its length, as SQLite asks.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    const std::string_view row_symbol(text,
                                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    if (!symbol || row_symbol != *symbol) {
      if (audit) log_symbol(*audit, totals);
      audit.reset();
      symbol.emplace(row_symbol);
      if (any_match_in_string(*symbol, symbols))
        audit.emplace(*symbol, till_ms, judge_staleness(listings, *symbol), alert_days);
    }
    if (audit) audit->add(sqlite3_column_int64(statement, 1));
  }
  // A failed step (a locked database) must not pass for the end of the rows.
  check(step, SQLITE_DONE, AUDIT_LOCATION);
  if (audit) log_symbol(*audit, totals);

  // A mistyped path or filter must not pass for a store in order.
  if (totals.symbols == 0) console::log("No stored fundings match the symbols");
  console::log(audit_summary_line(totals));
  return totals;
}

} // namespace zolvan::fetcher
