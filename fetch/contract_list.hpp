#pragma once

#include <map>
#include <set>
#include <string>

#include "commons/contract_terms.hpp"

namespace zolvan::fetcher {

/// One contract as its API lists it.
struct listed_contract {
  /// Its status shows that it stopped trading (the audit's staleness rule).
  bool stopped = false;
  /// Whether a symbol filter selects it: a list that tells futures apart
  /// (Bybit's, Bitget's) was only ever fetched for its perpetuals, Binance's
  /// for every contract a filter matches.
  bool filters_select = true;
  commons::contract_terms terms;

  bool operator==(const listed_contract &) const = default;
};

/// One contract list of an API, read whole in this run: each symbol it lists.
using contract_list = std::map<std::string, listed_contract, std::less<>>;

/// Adds `symbol` to `listed`; a contract listed twice keeps its first
/// listing, and has stopped trading if either listing says so.
void add_listed(contract_list &listed, std::string symbol, listed_contract contract);

/// Removes from `listed` every symbol that the store and the export cannot
/// keep as it is: one holding a control character (SQLite's text functions
/// stop at a NUL, a line feed breaks the export's lines) or a `;`, the
/// export's separator. Returns the log line that names them in list order,
/// their control characters escaped, or an empty text when there are none.
std::string remove_unstorable(contract_list &listed);

/// The contracts of `listed` that one of the `filters` matches (where
/// filters select it), and the perpetuals whose base currency is one of the
/// `coins` (lower case), exactly but for ASCII case.
contract_list selected_contracts(const contract_list &listed, const std::set<std::string> &filters,
                                 const std::set<std::string> &coins = {});

} // namespace zolvan::fetcher
