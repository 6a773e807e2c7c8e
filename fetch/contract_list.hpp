#pragma once

#include <map>
#include <set>
#include <string>

namespace zolvan::fetcher {

/// One contract list of an API, read whole in this run: each symbol it lists,
/// and whether its status shows that it stopped trading.
using contract_list = std::map<std::string, bool, std::less<>>;

/// Adds `symbol` to `listed`; a contract listed twice has stopped trading if
/// either listing says so.
void add_listed(contract_list &listed, std::string symbol, bool stopped);

/// The contracts of `listed` whose symbol one of the `filters` matches.
contract_list selected_contracts(const contract_list &listed, const std::set<std::string> &filters);

} // namespace zolvan::fetcher
