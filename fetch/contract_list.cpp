#include "fetch/contract_list.hpp"

#include "commons/symbol_filter.hpp"

namespace zolvan::fetcher {

void add_listed(contract_list &listed, std::string symbol, bool stopped) {
  auto [entry, added] = listed.emplace(std::move(symbol), stopped);
  if (!added) entry->second = entry->second || stopped;
}

contract_list selected_contracts(const contract_list &listed,
                                 const std::set<std::string> &filters) {
  contract_list selected;
  for (const auto &entry : listed)
    if (any_match_in_string(entry.first, filters)) selected.insert(entry);
  return selected;
}

} // namespace zolvan::fetcher
