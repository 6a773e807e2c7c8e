#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "dozozur/database.hpp"
#include "dozozur/funding_audit.hpp"
#include "dozozur/measured_intervals.hpp"
#include "dozozur/sqlite_binding.hpp"
#include "dozozur/symbol_filter.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *MEASURE_LOCATION = "zolvan::fetcher::Database::measure_intervals()";

// The export's own test of a symbol, so that exactly the symbols it writes
// are measured ("_" and "%" are wildcards there).
constexpr const char *SELECT_SYMBOL_LIKE = "SELECT :symbol LIKE :pattern;";

} // namespace

measured_intervals Database::measure_intervals(const exchange &exchange,
                                               const std::set<std::string> &symbols,
                                               const commons::time_point &from,
                                               const commons::time_point &till) {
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

  const std::int64_t till_ms = commons::to_milliseconds(till);
  measured_intervals measured;
  audit_stored_times(
      exchange, from, till, MEASURE_LOCATION,
      [&](const std::string &symbol) -> std::optional<funding_audit> {
        if (!exported(symbol)) return std::nullopt;
        return funding_audit(symbol, till_ms);
      },
      [&](funding_audit &audit) {
        // Only the intervals are wanted; finishing judges the steps still pending.
        static_cast<void>(audit.finish());
        measured.add(audit.symbol(), audit.interval_changes());
      });
  return measured;
}

} // namespace zolvan::fetcher
