#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "commons/time_point.hpp"
#include "fetch/backward_pager.hpp"
#include "fetch/fetch_window.hpp"
#include "fetch/funding_row.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher {

/// Pages of a venue that answers the rows up to an end time, that time
/// included (Binance, Bybit): each next page ends at the oldest time stored,
/// which comes back once and is stored again unchanged.
class end_time_pager final : public backward_pager {
public:
  /// `send` asks for the page ending at the milliseconds it is given, `read`
  /// reads its answer.
  using page_request = std::function<http::response(std::int64_t end_milliseconds)>;

  end_time_pager(const fetch_window &window, std::chrono::milliseconds page_pause,
                 page_request send, rows_reader read);

  std::vector<funding_row> next_page() override;

private:
  std::optional<time_bound> bound_asked() const override;
  bool move_back(commons::time_point oldest) override;

  commons::time_point end_;
  page_request send_;
  rows_reader read_;
};

} // namespace zolvan::fetcher
