#include "dozozur/measured_intervals.hpp"

#include <utility>

namespace zolvan::fetcher {

void measured_intervals::add(std::string symbol,
                             const std::vector<funding_audit::interval_change> &changes) {
  symbol_intervals intervals;
  intervals.changes.reserve(changes.size());
  for (const auto &[minutes, since_ms] : changes)
    intervals.changes.push_back({since_ms, static_cast<char>('0' + minutes / 60)});
  symbols_.insert_or_assign(std::move(symbol), std::move(intervals));
}

void measured_intervals::rewind() {
  for (auto &entry : symbols_)
    entry.second.current = 0;
}

std::string_view measured_intervals::hours(std::string_view symbol, std::int64_t ts_ms) {
  const auto found = symbols_.find(symbol);
  if (found == symbols_.end() || found->second.changes.empty()) return {};
  auto &[changes, current] = found->second;
  // A change since this very row's time starts with the step after it.
  while (current + 1 < changes.size() && changes[current + 1].since_ms < ts_ms)
    ++current;
  return {&changes[current].hours, 1};
}

} // namespace zolvan::fetcher
