#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "audit/funding_audit.hpp"
#include "fetch/contract_list.hpp"

namespace zolvan::fetcher {

/// What a run learnt of one exchange's contract lists, for judging its stale
/// symbols.
struct exchange_listings {
  /// The run fetched the exchange, whatever became of the fetch.
  bool fetched = false;
  /// One entry per contract list of the exchange when it fetched; empty
  /// where that list was not read whole.
  std::vector<std::optional<contract_list>> lists;
};

/// Whether the run fetched the exchange and read none of its contract lists
/// whole.
bool read_no_contract_list(const exchange_listings &listings);

/// How a stale `symbol` counts: only noted when the run did not fetch its
/// exchange; not trading when a list read shows it with another status than
/// trading, or when every list was read and none has it; otherwise counted
/// (a run whose every request failed has read nothing, and must alert).
stale_judgement judge_staleness(const exchange_listings &listings, std::string_view symbol);

} // namespace zolvan::fetcher
