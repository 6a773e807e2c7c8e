#pragma once

#include <optional>
#include <vector>

#include "commons/enumerations.hpp"
#include "fetch/api_fetch.hpp"
#include "fetch/contract_list.hpp"

namespace zolvan::fetcher {

class Database;
class fetch_progress;

/// What became of the fetch of one venue.
struct venue_fetch_result {
  /// Each API's selected contracts, in the APIs' order, when its list was
  /// read whole.
  std::vector<std::optional<contract_list>> lists;
  /// A failure was reported.
  bool failed = false;
};

/// Fetches the venue's `apis` one after another, as their limits are the
/// venue's and shared, into `db`, counting in `progress`, then marks the
/// venue's stored contracts that its lists read whole no longer list (see
/// mark_unlisted); `progress` then says that the venue's fetch has ended.
/// Reports its own failures.
venue_fetch_result fetch_venue_fundings(const std::vector<funding_api> &apis,
                                        dozozur::exchange exchange, Database &db,
                                        const fetch_request &request, fetch_progress &progress);

} // namespace zolvan::fetcher
