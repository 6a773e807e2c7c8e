#pragma once

#include <string>

#include "commons/time_point.hpp"

namespace zolvan::fetcher {

class Database;

/// Stores one funding-rate page (a JSON array of rows) of `symbol` in one
/// transaction. Every row lowers `window_end` to its funding time; rows
/// before `window_start` are not stored. A bad row rolls the whole page back.
/// Returns false for an empty page, which ends the symbol.
bool store_funding_page(Database &db, const std::string &body, const std::string &symbol,
                        commons::time_point window_start, commons::time_point &window_end);

} // namespace zolvan::fetcher
