/*
 * Pages backwards through history: next_page asks for the rows up to end_, and move_back then
 * lowers end_ to the oldest time it is given.
 */
#include "fetch/end_time_pager.hpp"

#include <utility>

namespace zolvan::fetcher {

end_time_pager::end_time_pager(const fetch_window &window, std::chrono::milliseconds page_pause,
                               page_request send, rows_reader read)
    : backward_pager(window, page_pause), end_(window.end), send_(std::move(send)),
      read_(std::move(read)) {}

std::vector<funding_row> end_time_pager::next_page() {
  return read_(keep(send_(commons::to_milliseconds(end_))));
}

std::optional<history_pager::time_bound> end_time_pager::bound_asked() const {
  return time_bound{commons::to_milliseconds(end_), false};
}

// Returns true only when end_ became strictly earlier, so paging on after a true cannot repeat a
// request.
bool end_time_pager::move_back(commons::time_point oldest) {
  // At the history's beginning the same row comes back and nothing older.
  if (oldest >= end_) return false;
  end_ = oldest;
  return true;
}

} // namespace zolvan::fetcher
