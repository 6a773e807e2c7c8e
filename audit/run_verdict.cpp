/*
 * Reduces the totals of a run's audits to one yes or no, changing nothing.
 */
#include "audit/run_verdict.hpp"

#include <algorithm>

namespace zolvan::fetcher {

bool needs_attention(const std::vector<audited_exchange> &audits) {
  // any_of is false for an empty vector, so a run without an exchange needs attention too.
  const bool any_audited = std::any_of(audits.begin(), audits.end(),
                                       [](const auto &audit) { return audit.totals.symbols > 0; });
  return !any_audited || std::any_of(audits.begin(), audits.end(), [](const auto &audit) {
    return audit.totals.gaps_counted > 0 || audit.totals.stale_counted > 0 ||
           audit.totals.backfills_not_completed > 0 ||
           (audit.totals.symbols == 0 && audit.no_list_read);
  });
}

} // namespace zolvan::fetcher
