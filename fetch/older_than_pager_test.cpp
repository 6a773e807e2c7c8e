// The older-than pager: one millisecond past the window's end first, then
// each page's oldest time as the venue wrote it, until a page reaches the
// window's start or does not reach back past its bound.

#include "fetch/older_than_pager.hpp"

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

/// The oldest row of a page as the venue answers it.
struct oldest_row {
  std::int64_t milliseconds;
  std::string text;
};

TEST(OlderThanPager, EachPageIsOlderThanTheOldestTimeBeforeAsTheVenueWroteIt) {
  const struct {
    std::string name;
    std::vector<oldest_row> pages;       // the oldest row of each page read
    std::vector<std::string> older_than; // of each request sent
    bool goes_on;                        // after the last page
  } cases[] = {
      {"back to the start in three pages",
       {{START + 60'000, "1700000060000"},
        {START + 20'000, "1700000020000"},
        {START, "1700000000000"}},
       {"1700000100001", "1700000060000", "1700000020000"},
       false},
      // Sent back in the venue's digits, whatever its value reads as.
      {"the oldest time as written",
       {{START + 50'000, "01700000050000"}, {START + 10'000, "1700000010000"}},
       {"1700000100001", "01700000050000"},
       true},
      {"a page past the start", {{START - 8'000, "1699999992000"}}, {"1700000100001"}, false},
      {"still going", {{START + 50'000, "1700000050000"}}, {"1700000100001"}, true},
      // The history's beginning: the same oldest row comes back.
      {"the same page again",
       {{START + 50'000, "1700000050000"}, {START + 50'000, "1700000050000"}},
       {"1700000100001", "1700000050000"},
       false},
      // Its bound itself: asked again, the venue would send it again.
      {"a page not older than its bound", {{END + 1, "1700000100001"}}, {"1700000100001"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> older_than;
    older_than_pager pager(
        {from_milliseconds(START), from_milliseconds(END)}, 400ms,
        [&](const std::string &bound) {
          older_than.push_back(bound);
          return http::response{200, "", false};
        },
        [&](const http::response &) {
          const auto &oldest = c.pages.at(older_than.size() - 1);
          return older_than_page{
              {{END, 0.0001}, {oldest.milliseconds, 0.0002}}, oldest.text, oldest.milliseconds};
        });
    bool goes_on = true;
    for (const auto &oldest : c.pages) {
      ASSERT_TRUE(goes_on);
      EXPECT_EQ(pager.next_page().back().milliseconds, oldest.milliseconds);
      goes_on = pager.move_past({round_to_second(oldest.milliseconds), from_milliseconds(END), 2});
    }
    EXPECT_EQ(older_than, c.older_than);
    EXPECT_EQ(goes_on, c.goes_on);
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
