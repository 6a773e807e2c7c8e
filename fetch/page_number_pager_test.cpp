// The page-number pager: pages 1, 2, ... from the newest back, until a page
// reaches the window's start, comes back empty, or does not move back.

#include "fetch/page_number_pager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;
using commons::from_milliseconds;

constexpr std::int64_t START = 1'700'000'000'000;
constexpr std::int64_t END = START + 100'000;

TEST(PageNumberPager, AsksPageAfterPageUntilOneReachesTheWindowStart) {
  const struct {
    std::string name;
    std::vector<std::vector<std::int64_t>> pages; // the rows of each page read
    std::vector<int> numbers;                     // of each request sent
    bool goes_on;                                 // after the last page
  } cases[] = {
      {"back to the start in three pages",
       {{END, START + 60'000}, {START + 50'000, START + 20'000}, {START + 10'000, START}},
       {1, 2, 3},
       false},
      {"a page past the start", {{END, START + 50'000}, {START - 8'000}}, {1, 2}, false},
      {"still going", {{END, START + 50'000}, {START + 40'000}}, {1, 2}, true},
      // Done as the fetch ends every window: nothing more to ask for.
      {"an empty page", {{END, START + 50'000}, {}}, {1, 2}, false},
      // Past the history's last page the venue may send that page again.
      {"a page no older than the one before",
       {{END, START + 50'000}, {START + 60'000, START + 50'000}},
       {1, 2},
       false},
      {"a page newer than the one before",
       {{END, START + 50'000}, {END, START + 70'000}},
       {1, 2},
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> numbers;
    page_number_pager pager(
        {from_milliseconds(START), from_milliseconds(END)}, 100ms,
        [&](int page_number) {
          numbers.push_back(page_number);
          return http::response{200, "", false};
        },
        [&](const http::response &) {
          std::vector<funding_row> rows;
          for (const auto time : c.pages.at(numbers.size() - 1))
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
      const auto [oldest, newest] = std::minmax_element(page.begin(), page.end());
      goes_on = pager.move_past({round_to_second(*oldest), round_to_second(*newest),
                                 static_cast<std::size_t>(page.size())});
    }
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(goes_on, c.goes_on);
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
