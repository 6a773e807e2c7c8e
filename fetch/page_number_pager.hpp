#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "commons/time_point.hpp"
#include "fetch/backward_pager.hpp"
#include "fetch/fetch_window.hpp"
#include "fetch/funding_row.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher {

/// Pages of a venue that numbers the pages of a history from its newest
/// row back, page 1 the newest: asked page by page, 1, 2, ..., until a page
/// reaches the window's start or comes back empty. A page whose oldest row
/// is not older than the page before's would only begin a run of the same
/// rows again: it ends the window.
class page_number_pager final : public backward_pager {
public:
  /// `send` asks for the page of the number it is given, `read` reads its
  /// answer.
  using page_request = std::function<http::response(int page_number)>;

  page_number_pager(const fetch_window &window, std::chrono::milliseconds page_pause,
                    page_request send, rows_reader read);

  std::vector<funding_row> next_page() override;

private:
  std::optional<time_bound> bound_asked() const override;
  bool move_back(commons::time_point oldest) override;

  page_request send_;
  rows_reader read_;
  int page_number_ = 1;
  std::optional<commons::time_point> previous_oldest_;
};

} // namespace zolvan::fetcher
