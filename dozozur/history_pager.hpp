#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "commons/time_point.hpp"
#include "dozozur/funding_row.hpp"

namespace zolvan::fetcher {

/// Asks a venue for one symbol's funding history a page at a time, from a
/// window's end back, each page older than the one before.
class history_pager {
public:
  history_pager() = default;
  virtual ~history_pager() = default;
  history_pager(const history_pager &) = delete;
  history_pager &operator=(const history_pager &) = delete;
  history_pager(history_pager &&) = delete;
  history_pager &operator=(history_pager &&) = delete;

  /// The next page, rows in any order; empty once the history has no more.
  virtual std::vector<funding_row> next_page() = 0;
  /// Moves past the page just read, whose oldest funding is stored at
  /// `oldest`. False when that would not move back: asked again, the venue
  /// would send the same page.
  virtual bool move_past(commons::time_point oldest) = 0;
};

/// Pages of a venue that answers the rows up to an end time, that time
/// included (Binance, Bybit): each next page ends at the oldest time stored,
/// which comes back once and is stored again unchanged.
class end_time_pager : public history_pager {
public:
  /// `request` asks for the page ending at the milliseconds it is given.
  using page_request = std::function<std::vector<funding_row>(std::int64_t end_milliseconds)>;

  end_time_pager(commons::time_point end, page_request request)
      : end_(end), request_(std::move(request)) {}

  std::vector<funding_row> next_page() override {
    return request_(commons::to_milliseconds(end_));
  }

  bool move_past(commons::time_point oldest) override {
    // At the history's beginning the same row comes back and nothing older.
    if (oldest >= end_) return false;
    end_ = oldest;
    return true;
  }

private:
  commons::time_point end_;
  page_request request_;
};

} // namespace zolvan::fetcher
