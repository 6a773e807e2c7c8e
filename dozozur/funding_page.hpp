#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "commons/time_point.hpp"

namespace zolvan::fetcher {

class transaction;

/// A funding-rate page of the exchange: a JSON array of rows, parsed strictly.
nlohmann::json parse_funding_page(const std::string &body);

/// The oldest and newest funding times of a page, rounded as stored.
struct page_times {
  commons::time_point oldest;
  commons::time_point newest;
};

/// Stores the rows of a non-empty `page` of `symbol` in the open transaction
/// `open`; rows before `window_start` are not stored. A bad row rolls `open`
/// back and throws. Returns the page's times, of rows stored or not.
page_times store_funding_rows(transaction &open, const nlohmann::json &page,
                              const std::string &symbol, commons::time_point window_start);

/// Throws when a page of a window that starts at the latest stored funding
/// time ends before it: the exchange answered with fundings older than those
/// stored (it ignored the end time, or rewrote its history).
void check_reaches_latest_stored(const page_times &page, commons::time_point latest_stored);

} // namespace zolvan::fetcher
