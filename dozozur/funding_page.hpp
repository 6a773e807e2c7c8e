#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "commons/time_point.hpp"

namespace zolvan::fetcher {

class transaction;

/// A funding-rate page of the exchange: a JSON array of rows, parsed strictly.
nlohmann::json parse_funding_page(const std::string &body);

/// Stores the rows of a non-empty `page` of `symbol` in the open transaction
/// `open`; rows before `window_start` are not stored. A bad row rolls `open`
/// back and throws. Returns the oldest funding time of the page, stored or
/// not.
commons::time_point store_funding_rows(transaction &open, const nlohmann::json &page,
                                       const std::string &symbol, commons::time_point window_start);

} // namespace zolvan::fetcher
