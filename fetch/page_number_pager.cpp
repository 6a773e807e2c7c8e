#include "fetch/page_number_pager.hpp"

#include <utility>

namespace zolvan::fetcher {

page_number_pager::page_number_pager(const fetch_window &window,
                                     std::chrono::milliseconds page_pause, page_request send,
                                     rows_reader read)
    : backward_pager(window, page_pause), send_(std::move(send)), read_(std::move(read)) {}

std::vector<funding_row> page_number_pager::next_page() {
  return read_(keep(send_(page_number_)));
}

// Page numbers name no time: a page that does not move back stands in.
std::optional<history_pager::time_bound> page_number_pager::bound_asked() const {
  return std::nullopt;
}

bool page_number_pager::move_back(commons::time_point oldest) {
  if (previous_oldest_ && oldest >= *previous_oldest_) return false;
  previous_oldest_ = oldest;
  ++page_number_;
  return true;
}

} // namespace zolvan::fetcher
