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

/// Removes from `listed` every symbol that the store and the export cannot
/// keep as it is: one holding a control character (SQLite's text functions
/// stop at a NUL, a line feed breaks the export's lines) or a `;`, the
/// export's separator. Returns the log line that names them in list order,
/// their control characters escaped, or an empty text when there are none.
std::string remove_unstorable(contract_list &listed);

/// The contracts of `listed` whose symbol one of the `filters` matches.
contract_list selected_contracts(const contract_list &listed, const std::set<std::string> &filters);

} // namespace zolvan::fetcher
