#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commons/time_point.hpp"
#include "fetch/backward_pager.hpp"
#include "fetch/fetch_window.hpp"
#include "fetch/funding_row.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher {

/// A page of a venue that answers the rows strictly older than a time it is
/// given: its rows, and its oldest time as the venue wrote it, which the next
/// request sends back as it is.
struct older_than_page {
  /// As sent, each at its funding time.
  std::vector<funding_row> rows;
  /// The oldest time's text and its value; empty and 0 when the page has no
  /// rows.
  std::string oldest_text;
  std::int64_t oldest_milliseconds = 0;
};

/// Pages of a venue that answers the rows older than a time, that time
/// excluded (OKX's `after`): one millisecond past the window's end first,
/// so that the end is included, then the oldest time received, as the venue
/// wrote it.
class older_than_pager final : public backward_pager {
public:
  /// `send` asks for the page of rows older than the time whose text it is
  /// given, `read` reads its answer.
  using page_request = std::function<http::response(const std::string &older_than)>;
  using page_reader = std::function<older_than_page(const http::response &answer)>;

  older_than_pager(const fetch_window &window, std::chrono::milliseconds page_pause,
                   page_request send, page_reader read);

  std::vector<funding_row> next_page() override;

private:
  /// Ignores the stored oldest time: that is rounded to the second, and the
  /// venue takes back the milliseconds it sent, in its own digits.
  std::optional<time_bound> bound_asked() const override;
  bool move_back(commons::time_point stored_oldest) override;

  page_request send_;
  page_reader read_;
  std::int64_t older_than_milliseconds_;
  std::string older_than_;
  // Of the page just read.
  std::string oldest_;
  std::int64_t oldest_milliseconds_ = 0;
};

} // namespace zolvan::fetcher
