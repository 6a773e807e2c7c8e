#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "commons/time_point.hpp"
#include "fetch/fetch_window.hpp"
#include "fetch/funding_row.hpp"
#include "fetch/history_pager.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher {

/// Pages of a venue that answers the rows from a start time to an end time,
/// both included, oldest first (Hyperliquid): each next page starts one
/// millisecond past the newest time received, every request ending at the
/// window's end. Done at an empty page, once the newest row lies within one
/// funding interval before the window's end (no later funding can exist
/// yet), or when a page reaches no later than the one before.
class forward_pager final : public history_pager {
public:
  /// `send` asks for the rows from the first milliseconds to the second it
  /// is given, `read` reads its answer; `pause` is the wait after a request
  /// that answered so many rows.
  using page_request =
      std::function<http::response(std::int64_t start_milliseconds, std::int64_t end_milliseconds)>;
  using pause_rule = std::function<std::chrono::milliseconds(std::size_t rows)>;

  forward_pager(const fetch_window &window, std::chrono::milliseconds funding_interval,
                pause_rule pause, page_request send, rows_reader read);

  std::vector<funding_row> next_page() override;
  std::chrono::milliseconds pause_after(std::size_t rows) const override;
  /// That of a request that answered no rows.
  std::chrono::milliseconds pause_after_failure() const override;
  std::chrono::nanoseconds paged(const stored_page &page) const override;
  /// Ignores the stored page: its newest time is rounded to the second, and
  /// the next start must lie just past the newest time as received.
  bool move_past(const stored_page &stored) override;

private:
  std::optional<time_bound> bound_asked() const override;

  commons::time_point window_start_;
  commons::time_point window_end_;
  std::int64_t funding_interval_ms_;
  pause_rule pause_;
  page_request send_;
  rows_reader read_;
  std::int64_t start_ms_;
  std::int64_t end_ms_;
  std::optional<std::int64_t> newest_ms_;      // of the pages before
  std::optional<std::int64_t> page_newest_ms_; // of the page just read
};

} // namespace zolvan::fetcher
