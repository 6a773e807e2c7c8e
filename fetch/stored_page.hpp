#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "commons/enumerations.hpp"
#include "commons/time_point.hpp"
#include "fetch/funding_row.hpp"

namespace zolvan::fetcher {

class transaction;

/// What storing a page did.
struct stored_page {
  // The page's oldest and newest funding times, rounded as stored, of rows
  // stored or not.
  commons::time_point oldest;
  commons::time_point newest;
  std::size_t rows = 0; // rows stored
};

/// Stores the `rows` of a non-empty page of `symbol` of `exchange`, read from
/// its answer, in the open transaction `open`, each at its time rounded to
/// the second; rows before `window_start` are not stored. A failed insert
/// rolls `open` back and throws, at `where`.
stored_page store_funding_rows(transaction &open, dozozur::exchange exchange,
                               const std::vector<funding_row> &rows, const std::string &symbol,
                               commons::time_point window_start, const char *where);

/// Throws, at `where`, when a page of a window that starts at the latest
/// stored funding time ends before it: the exchange answered with fundings
/// older than those stored (it ignored the end time, or rewrote its history).
void check_reaches_latest_stored(const stored_page &page, commons::time_point latest_stored,
                                 const char *where);

} // namespace zolvan::fetcher
