#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_rows.hpp"

namespace zolvan::testing {
class mock_exchange;
}

namespace zolvan::testing::soak {

/// A contract as the store tells them apart: its venue's number and its symbol.
using venue_symbol = std::pair<int, std::string>;

/// The exchange's whole history, as the store keeps its rows, by contract.
using exchange_rows = std::map<venue_symbol, std::vector<stored_funding>>;

/// The history the mock holds, of every venue; OKX's all of it, also what
/// it no longer serves.
exchange_rows exchange_history(const mock_exchange &mock);

/// Adds to `counted` the rows of `history` not older than `oldest_ms`: what
/// a venue that serves only its latest rows gave a run.
void add_rows_since(exchange_rows &counted, const exchange_rows &history, std::int64_t oldest_ms);

/// The rows of `contract` among `rows`, in their order.
std::vector<stored_funding> rows_of(const std::vector<stored_funding> &rows,
                                    const venue_symbol &contract);

/// The rows of one contract's `history` up to the latest of them that
/// `stored` holds; none if it holds none.
std::vector<stored_funding> rows_up_to_latest_stored(const std::vector<stored_funding> &history,
                                                     const std::vector<stored_funding> &stored);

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

/// A step longer than the longest funding interval, 8 hours, between two
/// consecutive fundings of the exchange's own history: a hole the exchange
/// has (a suspended contract), which the audit reports as a gap.
struct exchange_gap {
  venue_symbol contract;
  std::int64_t before_ms; // the funding before it, as stored
  std::int64_t after_ms;  // the funding after it, as stored
};

/// The exchange's own gaps that the store shows: both their fundings are
/// stored.
std::vector<exchange_gap> stored_exchange_gaps(const std::vector<stored_funding> &stored,
                                               const exchange_rows &history);

/// Up to `most` rows of `rows`, one per line, for a failure message.
std::string listed(const std::vector<stored_funding> &rows, std::size_t most = 5);

} // namespace zolvan::testing::soak
