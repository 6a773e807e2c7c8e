/*
 * Walks a window from old to new by moving the start of the next request. next_page leaves its
 * page's newest time for move_past to judge, and only move_past advances the start, so next_page
 * called again without it sends the same request.
 */
#include "fetch/forward_pager.hpp"

#include <algorithm>
#include <utility>

namespace zolvan::fetcher {

forward_pager::forward_pager(const fetch_window &window, std::chrono::milliseconds funding_interval,
                             pause_rule pause, page_request send, rows_reader read)
    : window_start_(window.start), window_end_(window.end),
      funding_interval_ms_(funding_interval.count()), pause_(std::move(pause)),
      send_(std::move(send)), read_(std::move(read)),
      start_ms_(commons::to_milliseconds(window.start)),
      end_ms_(commons::to_milliseconds(window.end)) {}

std::vector<funding_row> forward_pager::next_page() {
  auto rows = read_(keep(send_(start_ms_, end_ms_)));
  // Without this, an empty page would leave move_past the time of the page before.
  page_newest_ms_.reset();
  for (const auto &row : rows)
    page_newest_ms_ = std::max(page_newest_ms_.value_or(row.milliseconds), row.milliseconds);
  return rows;
}

std::chrono::milliseconds forward_pager::pause_after(std::size_t rows) const {
  return pause_(rows);
}

std::chrono::milliseconds forward_pager::pause_after_failure() const {
  return pause_(0);
}

std::chrono::nanoseconds forward_pager::paged(const stored_page &page) const {
  return std::min(page.newest, window_end_) - window_start_;
}

std::optional<history_pager::time_bound> forward_pager::bound_asked() const {
  return time_bound{start_ms_, true};
}

bool forward_pager::move_past(const stored_page & /*stored*/) {
  if (!page_newest_ms_) return false;
  const auto newest = *page_newest_ms_;
  if (newest_ms_ && newest <= *newest_ms_) return false;
  // With a one-hour interval, a newest row 3,600,000 ms before the end goes on; one 1,800,000 ms
  // before it stops, as does one past the end, where the difference is negative.
  if (end_ms_ - newest < funding_interval_ms_) return false;
  newest_ms_ = newest;
  start_ms_ = newest + 1;
  return true;
}

} // namespace zolvan::fetcher
