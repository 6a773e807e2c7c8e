#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "commons/time_point.hpp"

namespace zolvan::fetcher {

class transaction;

/// A funding-rate page of the exchange: a JSON array of rows, parsed strictly.
nlohmann::json parse_funding_page(const std::string &body);

/// What storing a page did.
struct stored_page {
  commons::time_point oldest; // the page's oldest funding time, stored or not
  std::size_t rows = 0;       // rows stored
};

/// Stores the rows of a non-empty `page` of `symbol` in the open transaction
/// `open`; rows before `window_start` are not stored. A bad row rolls `open`
/// back and throws.
stored_page store_funding_rows(transaction &open, const nlohmann::json &page,
                               const std::string &symbol, commons::time_point window_start);

} // namespace zolvan::fetcher
