// What the pagers back from a window's end share: the page pause after a
// page with rows and after a page that could not be read, none after an
// empty page.

#include "fetch/backward_pager.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fetch/end_time_pager.hpp"
#include "fetch/older_than_pager.hpp"
#include "fetch/page_number_pager.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;

TEST(BackwardPagers, PauseAfterAPageWithRowsAndAfterAFailedOneOnly) {
  const fetch_window window{commons::from_milliseconds(1'700'000'000'000),
                            commons::from_milliseconds(1'700'000'100'000)};
  const auto no_answer = [](auto...) { return http::response{}; };
  const auto no_rows = [](const http::response &) { return std::vector<funding_row>{}; };
  const end_time_pager end_time(window, 1000ms, no_answer, no_rows);
  const older_than_pager older_than(window, 400ms, no_answer,
                                    [](const http::response &) { return older_than_page{}; });
  const page_number_pager page_number(window, 100ms, no_answer, no_rows);
  const struct {
    std::string name;
    const backward_pager &pager;
    std::chrono::milliseconds pause;
  } cases[] = {
      {"end time", end_time, 1000ms},
      {"older than", older_than, 400ms},
      {"page number", page_number, 100ms},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.pager.pause_after(1000), c.pause);
    EXPECT_EQ(c.pager.pause_after(1), c.pause);
    EXPECT_EQ(c.pager.pause_after(0), 0ms);
    // The venue counts a request whose answer failed as any other.
    EXPECT_EQ(c.pager.pause_after_failure(), c.pause);
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
