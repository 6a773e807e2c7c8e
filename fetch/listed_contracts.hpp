#pragma once

#include <optional>
#include <vector>

#include "commons/enumerations.hpp"
#include "commons/time_point.hpp"
#include "fetch/contract_list.hpp"

namespace zolvan::fetcher {

class Database;

/// Keeps every contract of a list of `exchange` read whole at `seen` in the
/// table "contracts", trading unless its status shows that it stopped; an
/// empty list writes nothing. A failure throws.
void store_contract_list(Database &db, dozozur::exchange exchange, const contract_list &listed,
                         commons::time_point seen);

/// After every API of `exchange` was fetched, `lists` being what each read
/// (nothing where its list was not read whole): when every list was read,
/// its stored contracts that none of them has are marked not trading, as
/// the audit's staleness rule counts them. Reports its own failure; returns
/// whether none was.
bool mark_unlisted(Database &db, dozozur::exchange exchange,
                   const std::vector<std::optional<contract_list>> &lists);

} // namespace zolvan::fetcher
