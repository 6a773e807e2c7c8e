// The end-time pager: each page's oldest stored time to the next request's
// end time, or to the end of the window.

#include "fetch/end_time_pager.hpp"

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

/// A page that stored rows from `oldest_ms` on.
stored_page page_from(std::int64_t oldest_ms) {
  return {from_milliseconds(oldest_ms), from_milliseconds(END), 1};
}

TEST(EndTimePager, EachPageEndsAtTheOldestTimeBeforeUntilTheWindowStart) {
  const struct {
    std::string name;
    std::vector<std::int64_t> oldest; // of each page read
    std::vector<std::int64_t> ends;   // of each request sent
    bool goes_on;                     // after the last page
  } cases[] = {
      {"back to the start in three pages",
       {START + 60'000, START + 20'000, START},
       {END, START + 60'000, START + 20'000},
       false},
      {"a page past the start", {START + 50'000, START - 8'000}, {END, START + 50'000}, false},
      {"still going", {START + 50'000}, {END}, true},
      // The history's beginning: the same oldest row comes back, nothing older.
      {"the same page again", {START + 50'000, START + 50'000}, {END, START + 50'000}, false},
      // Rounded up past the end it was asked for: it would come again.
      {"a page not older than its end", {END + 1'000}, {END}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> ends;
    end_time_pager pager(
        {from_milliseconds(START), from_milliseconds(END)}, 1000ms,
        [&](std::int64_t end_ms) {
          ends.push_back(end_ms);
          return http::response{200, std::to_string(end_ms), false};
        },
        [](const http::response &answer) {
          return std::vector<funding_row>{{std::stoll(answer.body), 0.0001}};
        });
    bool goes_on = true;
    for (const auto oldest : c.oldest) {
      ASSERT_TRUE(goes_on);
      pager.next_page();
      // How far back the pages reach, no further than the window's start.
      EXPECT_EQ(pager.paged(page_from(oldest)),
                std::chrono::milliseconds(END - std::max(oldest, START)));
      goes_on = pager.move_past(page_from(oldest));
    }
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(goes_on, c.goes_on);
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
