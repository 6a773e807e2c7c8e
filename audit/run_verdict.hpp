#pragma once

#include <vector>

#include "audit/funding_audit.hpp"

namespace zolvan::fetcher {

/// One exchange's audit, as the run's exit status judges it.
struct audited_exchange {
  audit_counts totals;
  /// The run fetched the exchange and read none of its contract lists.
  bool no_list_read = false;
};

/// Whether a run's audits need a person (exit status 1): a gap or a stale
/// symbol that counts, or a backfill not completed, on any exchange; no
/// stored symbol that matches on any
/// of them (nor any exchange at all); or an exchange without one that the
/// run fetched and read none of the lists of (a venue failing every day, a
/// wrong host). An exchange whose symbols only match none of the filters
/// does not, while another has some.
bool needs_attention(const std::vector<audited_exchange> &audits);

} // namespace zolvan::fetcher
