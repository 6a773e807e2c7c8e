#pragma once

#include <optional>
#include <set>
#include <string>

#include "commons/enumerations.hpp"
#include "fetch/contract_list.hpp"

namespace zolvan::fetcher {

class Database;
struct every_symbol_pages;
class fetch_progress;
struct funding_api;

/// Updates the `selected` symbols of `api` that have something stored from
/// `pages` of every symbol's fundings (see bulk_plan.hpp), logging what it
/// does and counting its pages in `progress`: the rows of the symbols they confirm are stored in
/// one transaction after the last page. Returns the symbols the fetch one by one then leaves alone
/// (those confirmed, those stopped trading whose latest stored funding is older than the pages), or
/// nothing when no selected symbol has anything stored: the fetch goes on as without pages of every
/// symbol. Throws, storing nothing of the pages, for a page that fails or a failed store.
std::optional<std::set<std::string>>
update_from_every_symbol(const funding_api &api, const every_symbol_pages &pages,
                         dozozur::exchange exchange, Database &db, const contract_list &selected,
                         fetch_progress &progress);

} // namespace zolvan::fetcher
