#include "soak/store_checks.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <sstream>

#include "support/mock_exchange.hpp"

namespace zolvan::testing::soak {

exchange_rows exchange_history(const mock_exchange &mock) {
  exchange_rows history;
  for (const std::string api : {"dapi", "fapi"})
    for (const auto &[symbol, rows] : mock.history(api))
      history[symbol] =
          expected_fundings(mock, api, symbol, std::numeric_limits<std::int64_t>::min());
  return history;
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
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(lost));
  return lost;
}

std::optional<stored_funding> first_hole(const std::vector<stored_funding> &stored,
                                         const exchange_rows &history) {
  std::map<std::string, std::set<std::int64_t>> stored_times;
  for (const auto &row : stored)
    stored_times[row.symbol].insert(row.ts);
  for (const auto &[symbol, times] : stored_times) {
    const auto known = history.find(symbol);
    if (known == history.end()) continue; // an untrue row, reported as such
    for (const auto &row : known->second)
      if (row.ts > *times.begin() && row.ts < *times.rbegin() && !times.count(row.ts)) return row;
  }
  return std::nullopt;
}

std::optional<stored_funding> first_stale(const std::vector<stored_funding> &stored,
                                          std::int64_t now_ms) {
  constexpr std::int64_t STALE_AFTER_MS = 48 * HOUR_MS;
  // Rows come by symbol, oldest first: a symbol's last row is its latest.
  for (std::size_t index = 0; index < stored.size(); ++index) {
    const bool last_of_symbol =
        index + 1 == stored.size() || stored[index + 1].symbol != stored[index].symbol;
    if (last_of_symbol && now_ms - stored[index].ts > STALE_AFTER_MS) return stored[index];
  }
  return std::nullopt;
}

std::string listed(const std::vector<stored_funding> &rows, std::size_t most) {
  std::ostringstream text;
  for (std::size_t index = 0; index < rows.size() && index < most; ++index)
    text << "\n    " << rows[index];
  if (rows.size() > most) text << "\n    ... " << rows.size() - most << " more";
  return text.str();
}

} // namespace zolvan::testing::soak
