#include "fetch/listed_contracts.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "console/exception_report.hpp"
#include "store/contracts_table.hpp"

namespace zolvan::fetcher {

void store_contract_list(Database &db, dozozur::exchange exchange, const contract_list &listed,
                         commons::time_point seen) {
  // Nothing to keep: no write, which a store others hold locked would refuse.
  if (listed.empty()) return;
  std::vector<contract_row> rows;
  rows.reserve(listed.size());
  for (const auto &[symbol, contract] : listed)
    rows.push_back({symbol, contract.terms, !contract.stopped});
  store_listed_contracts(db, exchange, rows, seen);
}

bool mark_unlisted(Database &db, dozozur::exchange exchange,
                   const std::vector<std::optional<contract_list>> &lists) {
  // A list not read could hold any of them.
  if (lists.empty() ||
      std::any_of(lists.begin(), lists.end(), [](const auto &list) { return !list; }))
    return true;
  std::set<std::string, std::less<>> listed;
  for (const auto &list : lists)
    for (const auto &entry : *list)
      listed.insert(entry.first);
  return console::run_reporting_failures("zolvan::fetcher::mark_unlisted()",
                                         [&] { mark_unlisted_contracts(db, exchange, listed); });
}

} // namespace zolvan::fetcher
