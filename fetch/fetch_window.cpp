#include "fetch/fetch_window.hpp"

namespace zolvan::fetcher {

namespace {

using commons::time_point;

constexpr time_point EPOCH{};
// 30 years of 365.2425 days.
constexpr std::chrono::seconds THIRTY_YEARS{946'708'560};

} // namespace

bool window_needs_latest_stored(time_point period_start) {
  return !(period_start > EPOCH);
}

std::optional<fetch_window> window_for(time_point period_start, time_point period_end,
                                       time_point latest_stored, time_point now, bool backfill_new,
                                       history_depth depth) {
  const time_point end = period_end > EPOCH ? period_end : now;
  const time_point thirty_years_ago = now - THIRTY_YEARS;
  fetch_window window;
  if (period_start > EPOCH)
    window = {period_start, end};
  else if (period_start == EPOCH && period_end == EPOCH)
    window = backfill_new && latest_stored == EPOCH ? fetch_window{thirty_years_ago, now}
                                                    : fetch_window{latest_stored, now, true};
  else
    window = latest_stored > EPOCH ? fetch_window{latest_stored, end, true}
                                   : fetch_window{thirty_years_ago, end};
  if (window.start == EPOCH || window.end == EPOCH) return std::nullopt;
  if (depth && window.start < now - *depth) {
    window.start = now - *depth;
    window.from_latest_stored = false;
  }
  return window;
}

} // namespace zolvan::fetcher
