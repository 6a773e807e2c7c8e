#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "commons/time_point.hpp"
#include "fetch/fetch_window.hpp"
#include "fetch/history_pager.hpp"

namespace zolvan::fetcher {

/// Pages from a window's end back to its start, with a pause after each page
/// that holds rows and after a page that could not be read: done once a page
/// reaches the window's start, or when the venue would only send the same
/// page again. What tells the kinds apart is how a request names the page
/// that follows.
class backward_pager : public history_pager {
public:
  backward_pager(const fetch_window &window, std::chrono::milliseconds page_pause)
      : window_start_(window.start), window_end_(window.end), page_pause_(page_pause) {}

  std::chrono::milliseconds pause_after(std::size_t rows) const final {
    return rows > 0 ? page_pause_ : std::chrono::milliseconds::zero();
  }

  std::chrono::milliseconds pause_after_failure() const final { return page_pause_; }

  bool move_past(const stored_page &page) final {
    return page.oldest > window_start_ && move_back(page.oldest);
  }

  // Rows before the window's start reach no further than the start.
  std::chrono::nanoseconds paged(const stored_page &page) const final {
    return window_end_ - std::max(page.oldest, window_start_);
  }

private:
  /// Moves the next request past the page just read, whose oldest funding
  /// is stored at `oldest`. False when that would not move back: asked
  /// again, the venue would send the same page.
  virtual bool move_back(commons::time_point oldest) = 0;

  commons::time_point window_start_;
  commons::time_point window_end_;
  std::chrono::milliseconds page_pause_;
};

} // namespace zolvan::fetcher
