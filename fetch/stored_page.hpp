#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "commons/enumerations.hpp"
#include "commons/time_point.hpp"
#include "fetch/fetch_window.hpp"
#include "fetch/funding_row.hpp"

namespace zolvan::fetcher {

class transaction;

/// What of a page is to be stored.
struct stored_page {
  // The page's oldest and newest funding times, rounded as stored, of rows
  // stored or not.
  commons::time_point oldest;
  commons::time_point newest;
  std::size_t rows = 0; // rows within the window, which are stored
};

/// How far past the clock a funding time may lie: a venue's clock a little
/// ahead of ours, or a settlement it dates on the hour to come.
inline constexpr std::chrono::hours FUTURE_TOLERANCE{1};

/// Throws, at `where`, when a row of a page lies more than FUTURE_TOLERANCE
/// past `now`, its time rounded as stored: a time that would be stored as
/// the latest funding and start every later update past the present. The
/// first such row of the page is named, as the log writes times.
void check_not_in_future(const std::vector<funding_row> &rows, commons::time_point now,
                         const char *where);

/// What of the `rows` of a non-empty page, each at its time rounded to the
/// second, `window` stores: rows before its start or after its end are not
/// stored, and count for paging all the same.
stored_page page_in_window(const std::vector<funding_row> &rows, const fetch_window &window);

/// Stores the `rows` of `symbol` of `exchange` that `page_in_window` says
/// are stored, in the open transaction `open`. A failed insert rolls `open`
/// back and throws, at `where`.
void store_funding_rows(transaction &open, dozozur::exchange exchange,
                        const std::vector<funding_row> &rows, const std::string &symbol,
                        const fetch_window &window, const char *where);

/// Throws, at `where`, when a page of a window that starts at the latest
/// stored funding time ends before it: the exchange answered with fundings
/// older than those stored (it ignored the end time, or rewrote its history).
void check_reaches_latest_stored(const stored_page &page, commons::time_point latest_stored,
                                 const char *where);

} // namespace zolvan::fetcher
