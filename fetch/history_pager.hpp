#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "commons/time_point.hpp"
#include "fetch/fetch_window.hpp"
#include "fetch/funding_row.hpp"
#include "fetch/stored_page.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher {

/// Asks a venue for one symbol's funding history in a window a page at a
/// time, in whichever direction the venue pages, and says when the window is
/// done and how long to wait after each request.
class history_pager {
public:
  history_pager() = default;
  virtual ~history_pager() = default;
  history_pager(const history_pager &) = delete;
  history_pager &operator=(const history_pager &) = delete;
  history_pager(history_pager &&) = delete;
  history_pager &operator=(history_pager &&) = delete;

  /// Sends the next request: its page, rows in any order; empty once the
  /// history has no more.
  virtual std::vector<funding_row> next_page() = 0;
  /// How long to wait after the request just sent, which answered `rows`
  /// rows, to stay under the venue's rate limit.
  virtual std::chrono::milliseconds pause_after(std::size_t rows) const = 0;
  /// Whether the window goes on past a page of which `page` tells what was
  /// stored; when it does, the next request asks for what follows it.
  virtual bool move_past(const stored_page &page) = 0;
  /// How much of the window the pages so far cover, the last being `page`.
  virtual std::chrono::nanoseconds paged(const stored_page &page) const = 0;

  /// The answer to the request sent last, which tells whose a failure of its
  /// page is: the venue's or the symbol's.
  const http::response &last_answer() const { return last_answer_; }

protected:
  /// Keeps the answer to the request just sent, for reading and judging.
  const http::response &keep(http::response answer) {
    last_answer_ = std::move(answer);
    return last_answer_;
  }

private:
  http::response last_answer_;
};

/// Pages from a window's end back to its start, with a pause after each page
/// that holds rows: done once a page reaches the window's start, or when the
/// venue would only send the same page again.
class backward_pager : public history_pager {
public:
  backward_pager(const fetch_window &window, std::chrono::milliseconds page_pause)
      : window_start_(window.start), window_end_(window.end), page_pause_(page_pause) {}

  std::chrono::milliseconds pause_after(std::size_t rows) const final {
    return rows > 0 ? page_pause_ : std::chrono::milliseconds::zero();
  }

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

/// Pages of a venue that answers the rows up to an end time, that time
/// included (Binance, Bybit): each next page ends at the oldest time stored,
/// which comes back once and is stored again unchanged.
class end_time_pager final : public backward_pager {
public:
  /// `send` asks for the page ending at the milliseconds it is given, `read`
  /// reads its answer.
  using page_request = std::function<http::response(std::int64_t end_milliseconds)>;
  using page_reader = std::function<std::vector<funding_row>(const http::response &answer)>;

  end_time_pager(const fetch_window &window, std::chrono::milliseconds page_pause,
                 page_request send, page_reader read)
      : backward_pager(window, page_pause), end_(window.end), send_(std::move(send)),
        read_(std::move(read)) {}

  std::vector<funding_row> next_page() override {
    return read_(keep(send_(commons::to_milliseconds(end_))));
  }

private:
  bool move_back(commons::time_point oldest) override {
    // At the history's beginning the same row comes back and nothing older.
    if (oldest >= end_) return false;
    end_ = oldest;
    return true;
  }

  commons::time_point end_;
  page_request send_;
  page_reader read_;
};

} // namespace zolvan::fetcher
