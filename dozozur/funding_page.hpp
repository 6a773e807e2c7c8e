#pragma once

#include <optional>
#include <string>

#include "commons/time_point.hpp"

namespace zolvan::fetcher {

class Database;

/// Stores one funding-rate page (a JSON array of rows) of `symbol` in one
/// transaction; rows before `window_start` are not stored. A bad row rolls
/// the whole page back. Returns the oldest funding time of the page, stored
/// or not, or nothing for an empty page, which ends the symbol.
std::optional<commons::time_point> store_funding_page(Database &db, const std::string &body,
                                                      const std::string &symbol,
                                                      commons::time_point window_start);

} // namespace zolvan::fetcher
