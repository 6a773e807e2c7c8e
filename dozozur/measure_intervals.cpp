#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "dozozur/database.hpp"
#include "dozozur/funding_audit.hpp"
#include "dozozur/measured_intervals.hpp"
#include "dozozur/sqlite_binding.hpp"
#include "dozozur/symbol_filter.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *MEASURE_LOCATION = "zolvan::fetcher::Database::measure_intervals()";

// The audit's read: the primary key's index in its own order, every symbol's
// times together, oldest first.
constexpr const char *SELECT_FUNDING_TIMES =
    "SELECT symbol, ts FROM fundings WHERE exchange = :exchange AND ts >= :from AND ts < :till "
    "ORDER BY symbol, ts;";

// The export's own test of a symbol, so that exactly the symbols it writes
// are measured ("_" and "%" are wildcards there).
constexpr const char *SELECT_SYMBOL_LIKE = "SELECT :symbol LIKE :pattern;";

} // namespace

measured_intervals Database::measure_intervals(const exchange &exchange,
                                               const std::set<std::string> &symbols,
                                               const commons::time_point &from,
                                               const commons::time_point &till) {
  const statement select = prepare(SELECT_FUNDING_TIMES, MEASURE_LOCATION);
  const statement like = prepare(SELECT_SYMBOL_LIKE, MEASURE_LOCATION);
  std::vector<std::string> patterns(symbols.size());
  std::transform(symbols.begin(), symbols.end(), patterns.begin(), like_pattern);

  const auto exported = [&](const std::string &symbol) {
    for (const auto &pattern : patterns) {
      bind_text(like.get(), ":symbol", symbol);
      bind_text(like.get(), ":pattern", pattern);
      check(sqlite3_step(like.get()), SQLITE_ROW, MEASURE_LOCATION);
      const bool matches = sqlite3_column_int(like.get(), 0) != 0;
      sqlite3_reset(like.get());
      if (matches) return true;
    }
    return false;
  };

  sqlite3_stmt *statement = select.get();
  bind_int(statement, ":exchange", static_cast<int>(exchange));
  const std::int64_t till_ms = commons::to_milliseconds(till);
  bind_int64(statement, ":from", commons::to_milliseconds(from));
  bind_int64(statement, ":till", till_ms);

  measured_intervals measured;
  std::optional<std::string> symbol;  // of the rows being read
  std::optional<funding_audit> audit; // of `symbol`, when the export writes it
  const auto keep = [&] {
    // Only the intervals are wanted; finishing judges the steps still pending.
    static_cast<void>(audit->finish());
    measured.add(*symbol, audit->interval_changes());
  };
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    const std::string_view row_symbol(text,
                                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    if (!symbol || row_symbol != *symbol) {
      if (audit) keep();
      audit.reset();
      symbol.emplace(row_symbol);
      if (exported(*symbol)) audit.emplace(*symbol, till_ms);
    }
    if (audit) audit->add(sqlite3_column_int64(statement, 1));
  }
  // A failed step (a locked database) must not pass for the end of the rows.
  check(step, SQLITE_DONE, MEASURE_LOCATION);
  if (audit) keep();
  return measured;
}

} // namespace zolvan::fetcher
