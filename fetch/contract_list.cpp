#include "fetch/contract_list.hpp"

#include <algorithm>

#include "commons/symbol_filter.hpp"
#include "console/terminal_text.hpp"

namespace zolvan::fetcher {

void add_listed(contract_list &listed, std::string symbol, bool stopped) {
  auto [entry, added] = listed.emplace(std::move(symbol), stopped);
  if (!added) entry->second = entry->second || stopped;
}

namespace {

bool storable(const std::string &symbol) {
  return std::none_of(symbol.begin(), symbol.end(),
                      [](char c) { return c == ';' || console::is_control_character(c); });
}

} // namespace

std::string remove_unstorable(contract_list &listed) {
  std::string line;
  for (auto entry = listed.begin(); entry != listed.end();) {
    if (storable(entry->first)) {
      ++entry;
      continue;
    }
    line += line.empty() ? "Skipping listed symbols that cannot be stored: " : ", ";
    line += console::escaped_control_characters(entry->first);
    entry = listed.erase(entry);
  }
  return line;
}

contract_list selected_contracts(const contract_list &listed,
                                 const std::set<std::string> &filters) {
  contract_list selected;
  for (const auto &entry : listed)
    if (any_match_in_string(entry.first, filters)) selected.insert(entry);
  return selected;
}

} // namespace zolvan::fetcher
