#include "fetch/older_than_pager.hpp"

#include <utility>

namespace zolvan::fetcher {

older_than_pager::older_than_pager(const fetch_window &window, std::chrono::milliseconds page_pause,
                                   page_request send, page_reader read)
    : backward_pager(window, page_pause), send_(std::move(send)), read_(std::move(read)),
      older_than_milliseconds_(commons::to_milliseconds(window.end) + 1),
      older_than_(std::to_string(older_than_milliseconds_)) {}

std::vector<funding_row> older_than_pager::next_page() {
  auto page = read_(keep(send_(older_than_)));
  oldest_ = std::move(page.oldest_text);
  oldest_milliseconds_ = page.oldest_milliseconds;
  return std::move(page.rows);
}

// The row at the bound itself is not older, but the same row again is how a
// history's beginning may answer.
std::optional<history_pager::time_bound> older_than_pager::bound_asked() const {
  return time_bound{older_than_milliseconds_, false};
}

bool older_than_pager::move_back(commons::time_point /*stored_oldest*/) {
  // A page that does not reach back past its bound would come again.
  if (oldest_milliseconds_ >= older_than_milliseconds_) return false;
  older_than_milliseconds_ = oldest_milliseconds_;
  older_than_ = std::move(oldest_);
  return true;
}

} // namespace zolvan::fetcher
