#include "audit/staleness.hpp"

#include <algorithm>

namespace zolvan::fetcher {

bool read_no_contract_list(const exchange_listings &listings) {
  return listings.fetched && std::none_of(listings.lists.begin(), listings.lists.end(),
                                          [](const auto &list) { return list.has_value(); });
}

stale_judgement judge_staleness(const exchange_listings &listings, std::string_view symbol) {
  if (!listings.fetched) return stale_judgement::noted;
  bool every_list_read = !listings.lists.empty();
  bool listed = false;
  for (const auto &list : listings.lists) {
    if (!list) {
      every_list_read = false;
      continue;
    }
    const auto found = list->find(symbol);
    if (found == list->end()) continue;
    if (found->second.stopped) return stale_judgement::not_trading;
    listed = true;
  }
  return every_list_read && !listed ? stale_judgement::not_trading : stale_judgement::counted;
}

} // namespace zolvan::fetcher
