/*
 * Compares a store's rows with the history a mock exchange holds and returns the rows or gaps
 * where they differ. The history is first gathered into a map by venue number and symbol, which
 * the comparisons then take beside a flat list of stored rows. Nothing is kept between calls.
 * Several checks use binary search or a set difference, so callers must pass stored rows already
 * sorted by the row type's own order.
 */
#include "soak/store_checks.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <sstream>

#include "support/mock_exchange.hpp"

namespace zolvan::testing::soak {

exchange_rows exchange_history(const mock_exchange &mock) {
  exchange_rows history;
  for (const auto &[api, venue] : mock.apis())
    for (const auto &[symbol, rows] : mock.history(api)) {
      auto stored = expected_fundings(mock, api, symbol, std::numeric_limits<std::int64_t>::min());
      if (stored.empty()) continue; // a delivery contract, never funded
      // The key is read from the first row before the assignment moves the vector, and the check
      // above keeps front() valid.
      history[{stored.front().exchange, symbol}] = std::move(stored);
    }
  return history;
}

void add_rows_since(exchange_rows &counted, const exchange_rows &history, std::int64_t oldest_ms) {
  for (const auto &[contract, rows] : history) {
    auto &kept = counted[contract];
    for (const auto &row : rows)
      if (row.ts >= oldest_ms) kept.push_back(row);
    // Runs fetch overlapping windows: A B C and then B C D leave A B C B C D, and unique drops
    // only neighbours, so the sort must come first.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  }
}

std::vector<stored_funding> rows_of(const std::vector<stored_funding> &rows,
                                    const venue_symbol &contract) {
  std::vector<stored_funding> kept;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), [&](const stored_funding &row) {
    return row.exchange == contract.first && row.symbol == contract.second;
  });
  return kept;
}

std::vector<stored_funding> rows_up_to_latest_stored(const std::vector<stored_funding> &history,
                                                     const std::vector<stored_funding> &stored) {
  std::optional<std::int64_t> latest;
  // The last match wins, so history must ascend in time. With history at times 1 2 3 4 and 1 and 3
  // stored, the result is 1 2 3: the unstored 2 stays in and shows up as missing.
  for (const auto &row : history)
    if (std::binary_search(stored.begin(), stored.end(), row)) latest = row.ts;
  std::vector<stored_funding> kept;
  for (const auto &row : history)
    if (latest && row.ts <= *latest) kept.push_back(row);
  return kept;
}

std::vector<stored_funding> all_rows(const exchange_rows &history) {
  std::vector<stored_funding> rows;
  for (const auto &[symbol, symbol_rows] : history)
    rows.insert(rows.end(), symbol_rows.begin(), symbol_rows.end());
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<stored_funding> untrue_rows(const std::vector<stored_funding> &stored,
                                        const exchange_rows &history) {
  const auto truth = all_rows(history);
  std::vector<stored_funding> untrue;
  for (const auto &row : stored)
    if (!std::binary_search(truth.begin(), truth.end(), row)) untrue.push_back(row);
  return untrue;
}

std::vector<stored_funding> lost_rows(const std::vector<stored_funding> &before,
                                      const std::vector<stored_funding> &after) {
  std::vector<stored_funding> lost;
  // Rows only in `after` are ignored, so a store that merely grew gives an empty result.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(lost));
  return lost;
}

std::optional<stored_funding> first_hole(const std::vector<stored_funding> &stored,
                                         const exchange_rows &history) {
  std::map<venue_symbol, std::set<std::int64_t>> stored_times;
  for (const auto &row : stored)
    stored_times[{row.exchange, row.symbol}].insert(row.ts);
  for (const auto &[contract, times] : stored_times) {
    const auto known = history.find(contract);
    if (known == history.end()) continue; // an untrue row, reported as such
    // Both bounds are strict: with fundings at 1 to 5 and 2 and 4 stored, only 3 is a hole. Times
    // alone are compared, so a wrong rate is not reported here.
    for (const auto &row : known->second)
      if (row.ts > *times.begin() && row.ts < *times.rbegin() && !times.count(row.ts)) return row;
  }
  return std::nullopt;
}

std::vector<exchange_gap> stored_exchange_gaps(const std::vector<stored_funding> &stored,
                                               const exchange_rows &history) {
  // Stored times sit a second or so off the hour: steps in whole minutes.
  constexpr std::int64_t MINUTE_MS = 60'000;
  constexpr std::int64_t LONGEST_INTERVAL_MINUTES = 8 * 60;
  std::set<std::pair<venue_symbol, std::int64_t>> stored_keys;
  for (const auto &row : stored)
    stored_keys.emplace(venue_symbol{row.exchange, row.symbol}, row.ts);
  std::vector<exchange_gap> gaps;
  for (const auto &[contract, rows] : history)
    for (std::size_t index = 1; index < rows.size(); ++index) {
      const auto before = rows[index - 1].ts;
      const auto after = rows[index].ts;
      // Adding half a minute rounds to the nearest one: 8 hours and 1.5 seconds gives 480 and is
      // no gap, while 9 hours gives 540 and is.
      const auto minutes = (after - before + MINUTE_MS / 2) / MINUTE_MS;
      if (minutes > LONGEST_INTERVAL_MINUTES && stored_keys.contains({contract, before}) &&
          stored_keys.contains({contract, after}))
        gaps.push_back({contract, before, after});
    }
  return gaps;
}

std::string listed(const std::vector<stored_funding> &rows, std::size_t most) {
  std::ostringstream text;
  for (std::size_t index = 0; index < rows.size() && index < most; ++index)
    text << "\n    " << rows[index];
  // The subtraction is unsigned, so it runs only when rows were left out: 7 rows with `most` 5 end
  // in "2 more".
  if (rows.size() > most) text << "\n    ... " << rows.size() - most << " more";
  return text.str();
}

} // namespace zolvan::testing::soak
