// The forward pager: from the window's start, each next page one millisecond
// past the newest time received, every request ending at the window's end,
// until a page lies within one funding interval of the end, comes back
// empty, or reaches no later than the one before; how far the pages reach,
// and the pause by the rows.

#include "fetch/forward_pager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;
using commons::from_milliseconds;

constexpr std::int64_t HOUR = 3'600'000;
constexpr std::int64_t START = 1'700'000'000'000;
constexpr std::int64_t END = START + 10 * HOUR;

/// A pause of 2 s and 0.1 s per row.
std::chrono::milliseconds pause_by_rows(std::size_t rows) {
  return 2000ms + 100ms * static_cast<int>(rows);
}

stored_page stored_of(const std::vector<std::int64_t> &page) {
  const auto [oldest, newest] = std::minmax_element(page.begin(), page.end());
  return {round_to_second(*oldest), round_to_second(*newest), page.size()};
}

TEST(ForwardPager, EachPageStartsPastTheNewestTimeReceivedUntilTheLastInterval) {
  const struct {
    std::string name;
    std::vector<std::vector<std::int64_t>> pages; // the rows of each page read
    std::vector<std::int64_t> starts;             // of each request sent
    bool goes_on;                                 // after the last page
  } cases[] = {
      {"on to the hour before the end in two pages",
       {{START, START + 5 * HOUR}, {START + 6 * HOUR, END - HOUR / 2}},
       {START, START + 5 * HOUR + 1},
       false},
      {"still going", {{START, START + 5 * HOUR}}, {START}, true},
      // A later funding can still come.
      {"a newest row an hour before the end", {{START, END - HOUR}}, {START}, true},
      // The newest as received, out of order and not rounded as stored.
      {"the newest row first, with milliseconds",
       {{START + 5 * HOUR + 499, START}, {START + 6 * HOUR}},
       {START, START + 5 * HOUR + 500},
       true},
      // Done as the fetch ends every window: nothing more to ask for.
      {"an empty page", {{START, START + 5 * HOUR}, {}}, {START, START + 5 * HOUR + 1}, false},
      {"a page no later than the one before",
       {{START, START + 5 * HOUR}, {START + 5 * HOUR}},
       {START, START + 5 * HOUR + 1},
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> starts;
    forward_pager pager(
        {from_milliseconds(START), from_milliseconds(END)}, 1h, pause_by_rows,
        [&](std::int64_t start_ms, std::int64_t end_ms) {
          starts.push_back(start_ms);
          EXPECT_EQ(end_ms, END);
          return http::response{200, "", false};
        },
        [&](const http::response &) {
          std::vector<funding_row> rows;
          for (const auto time : c.pages.at(starts.size() - 1))
            rows.push_back({time, 0.0001});
          return rows;
        });
    bool goes_on = true;
    for (const auto &page : c.pages) {
      ASSERT_TRUE(goes_on);
      const auto rows = pager.next_page();
      ASSERT_EQ(rows.size(), page.size());
      if (rows.empty()) {
        goes_on = false;
        continue;
      }
      goes_on = pager.move_past(stored_of(page));
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(goes_on, c.goes_on);
  }
}

TEST(ForwardPager, CoversUpToTheNewestRowAndPausesByTheRows) {
  const forward_pager pager(
      {from_milliseconds(START), from_milliseconds(END)}, 1h, pause_by_rows,
      [](std::int64_t, std::int64_t) { return http::response{}; },
      [](const http::response &) { return std::vector<funding_row>{}; });
  // No further than the window's end.
  EXPECT_EQ(pager.paged({from_milliseconds(START), from_milliseconds(START + 5 * HOUR), 2}), 5h);
  EXPECT_EQ(pager.paged({from_milliseconds(START), from_milliseconds(END + HOUR), 2}), 10h);
  EXPECT_EQ(pager.pause_after(0), 2000ms);
  EXPECT_EQ(pager.pause_after(3), 2300ms);
  EXPECT_EQ(pager.pause_after_failure(), 2000ms);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
