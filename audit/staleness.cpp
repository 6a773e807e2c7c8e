#include "audit/staleness.hpp"

namespace zolvan::fetcher {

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
    if (found->second) return stale_judgement::not_trading;
    listed = true;
  }
  return every_list_read && !listed ? stale_judgement::not_trading : stale_judgement::counted;
}

} // namespace zolvan::fetcher
