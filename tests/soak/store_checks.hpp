#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/expected_rows.hpp"

namespace zolvan::testing {
class mock_exchange;
}

namespace zolvan::testing::soak {

/// The exchange's whole history, as the store keeps its rows, by symbol.
using exchange_rows = std::map<std::string, std::vector<stored_funding>>;

/// The history the mock holds, of both APIs.
exchange_rows exchange_history(const mock_exchange &mock);

/// Every row of `history` in the store's order.
std::vector<stored_funding> all_rows(const exchange_rows &history);

/// Stored rows that are no row of the exchange: an unknown symbol, a time
/// the exchange has no funding at, or another rate.
std::vector<stored_funding> untrue_rows(const std::vector<stored_funding> &stored,
                                        const exchange_rows &history);

/// Rows of `before` that `after` no longer holds as they were.
std::vector<stored_funding> lost_rows(const std::vector<stored_funding> &before,
                                      const std::vector<stored_funding> &after);

/// The first funding of the exchange that lies between a symbol's earliest
/// and latest stored rows and is not stored: a hole the audit must report.
std::optional<stored_funding> first_hole(const std::vector<stored_funding> &stored,
                                         const exchange_rows &history);

/// The latest stored row of the first symbol whose latest row lies more than
/// 48 hours before `now_ms`: a stale symbol, which the audit of a run that
/// fetched must count, as long as the exchange lists it as trading.
std::optional<stored_funding> first_stale(const std::vector<stored_funding> &stored,
                                          std::int64_t now_ms);

/// Up to `most` rows of `rows`, one per line, for a failure message.
std::string listed(const std::vector<stored_funding> &rows, std::size_t most = 5);

} // namespace zolvan::testing::soak
