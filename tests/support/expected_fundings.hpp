#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/funding_clock.hpp"
#include "support/mock_exchange.hpp"
#include "support/stored_fundings.hpp"

namespace zolvan::testing {

/// The rows the store should hold for `symbol` of the mock's `api` after a
/// fetch of the window [from_ms, until_ms]: the exchange answers rows up to
/// the end time as they are, the store keeps those whose rounded time is not
/// before the start, with the rate the text reads as.
inline std::vector<stored_funding>
expected_fundings(const mock_exchange &mock, const std::string &api, const std::string &symbol,
                  std::int64_t from_ms,
                  std::int64_t until_ms = std::numeric_limits<std::int64_t>::max()) {
  constexpr int BINANCE = 1;
  std::vector<stored_funding> rows;
  const auto history = mock.history(api);
  for (const auto &row : history.at(symbol)) {
    const auto time = stored_time(row.funding_time);
    if (row.funding_time <= until_ms && time >= from_ms)
      rows.push_back({BINANCE, symbol, time, std::strtod(row.funding_rate.c_str(), nullptr)});
  }
  return rows;
}

/// The parts in one list, in the store's order.
inline std::vector<stored_funding>
concatenated_sorted(const std::vector<std::vector<stored_funding>> &parts) {
  std::vector<stored_funding> all;
  for (const auto &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return all;
}

} // namespace zolvan::testing
