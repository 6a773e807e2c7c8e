#pragma once

#include <set>
#include <string>
#include <vector>

#include "commons/contract_terms.hpp"
#include "commons/enumerations.hpp"
#include "commons/time_point.hpp"

namespace zolvan::fetcher {

class Database;

/// One contract of a list read whole, as the table "contracts" keeps it.
struct contract_row {
  std::string symbol;
  commons::contract_terms terms;
  bool trading = true;
};

/// Inserts or updates, in one transaction, the table "contracts" (made by
/// the first write) with every contract of one list of `exchange`, seen at
/// `seen`: its terms and trading replaced, its last_seen set to `seen`, its
/// first_seen kept from the first list that had it. A failure throws at
/// this function's location, nothing of the list stored.
void store_listed_contracts(Database &db, dozozur::exchange exchange,
                            const std::vector<contract_row> &rows, commons::time_point seen);

/// Sets trading to 0, in one transaction, for every stored contract of
/// `exchange` that is not one of `listed`, the symbols of every list of the
/// exchange; their rows and last_seen stay. Writes nothing when none is to
/// be marked, nor to a store without the table. A failure throws at this
/// function's location.
void mark_unlisted_contracts(Database &db, dozozur::exchange exchange,
                             const std::set<std::string, std::less<>> &listed);

} // namespace zolvan::fetcher
