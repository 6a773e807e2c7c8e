#include "audit/measured_intervals.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "audit/exchange_audit.hpp"
#include "store/stored_times.hpp"

namespace zolvan::fetcher {

namespace {

// Where the measure was a member of the store; reports keep the name.
constexpr const char *MEASURE_LOCATION = "zolvan::fetcher::Database::measure_intervals()";

} // namespace

void measured_intervals::measure(Database &db, exchange exchange,
                                 const std::set<std::string> &filters,
                                 const std::set<std::string> &coin_symbols,
                                 const commons::time_point &from, const commons::time_point &till) {
  symbols_.clear();
  const std::int64_t till_ms = commons::to_milliseconds(till);
  stored_times times(db, exchange, from, till, MEASURE_LOCATION);
  audit_each_symbol(
      times,
      [&](const std::string &symbol) -> std::optional<funding_audit> {
        if (!coin_symbols.contains(symbol) &&
            !db.selected_for_export(symbol, filters, MEASURE_LOCATION))
          return std::nullopt;
        funding_audit audit(symbol, till_ms);
        // The window's first row pays for the step that ends at it, which
        // begins at the latest funding before the window.
        if (const auto before = db.latest_funding_before(exchange, symbol, from, MEASURE_LOCATION))
          audit.add(*before);
        return audit;
      },
      [&](funding_audit &audit) {
        // Only the intervals are wanted; finishing judges the steps still pending.
        static_cast<void>(audit.finish());
        add(audit.symbol(), audit.interval_changes());
      });
}

void measured_intervals::add(std::string symbol,
                             const std::vector<funding_audit::interval_change> &changes) {
  std::vector<change> intervals;
  intervals.reserve(changes.size());
  for (const auto &[minutes, since_ms] : changes)
    intervals.push_back({since_ms, static_cast<char>('0' + minutes / 60)});
  symbols_.insert_or_assign(std::move(symbol), std::move(intervals));
}

std::string_view measured_intervals::hours(std::string_view symbol, std::int64_t ts_ms) {
  const auto found = symbols_.find(symbol);
  if (found == symbols_.end() || found->second.empty()) return {};
  const auto &changes = found->second;
  // A change since this very row's time starts with the step after it: the
  // row takes the last change strictly before it, or the first.
  const auto after = std::partition_point(changes.begin() + 1, changes.end(),
                                          [&](const change &c) { return c.since_ms < ts_ms; });
  return {&std::prev(after)->hours, 1};
}

} // namespace zolvan::fetcher
