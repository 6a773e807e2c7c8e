/*
 * Holds a page just read against the time bound of its own request, which each pager reports
 * through bound_asked, and throws when a row lies beyond it.
 */
#include "fetch/history_pager.hpp"

#include <algorithm>

#include "commons/exception.hpp"
#include "commons/time_point.hpp"

namespace zolvan::fetcher {

void history_pager::check_bound_kept(const std::vector<funding_row> &rows,
                                     const char *where) const {
  // Call this between next_page and move_past: forward_pager's move_past already shifts the bound
  // to the next request's.
  const auto bound = bound_asked();
  if (requests_ < 2 || !bound || rows.empty()) return;
  const auto [oldest, newest] =
      std::minmax_element(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        return a.milliseconds < b.milliseconds;
      });
  // Strict, so a row at the bound passes: forward from 1000, an oldest row at 1000 is accepted and
  // one at 999 throws.
  const bool passed = bound->forward ? oldest->milliseconds < bound->milliseconds
                                     : newest->milliseconds > bound->milliseconds;
  if (!passed) return;
  const auto text = [](std::int64_t milliseconds) {
    return commons::time_point_to_gmt_timestamp(commons::from_milliseconds(milliseconds));
  };
  throw zolvan::exception("Exchange ignored the requested time bound",
                          std::string(bound->forward ? "asked from " : "asked up to ") +
                              text(bound->milliseconds) + ", received " +
                              text(oldest->milliseconds) + " - " + text(newest->milliseconds),
                          where);
}

} // namespace zolvan::fetcher
