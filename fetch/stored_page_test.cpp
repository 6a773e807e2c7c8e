// What of a page is stored: rows within the window only, each counted for
// paging all the same; and a page with a funding time past the clock's hour
// to come, refused before anything of it is stored.

#include "fetch/stored_page.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/transaction.hpp"
#include "support/expected_rows.hpp"
#include "support/process.hpp"
#include "support/raised.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using commons::from_milliseconds;
using testing::failure_of;
using testing::failure_text;
using testing::utc_milliseconds;

// Any text would do here: the check passes it through, and the expected failures hold it as their
// one trace entry.
const char *const WHERE = "zolvan::fetcher::okx::fetch_fundings()";

TEST(CheckNotInFuture, RefusesARowMoreThanAnHourPastTheClock) {
  // The 250 ms put the limit at 06:20:15.250, between two whole seconds, so that rounding decides
  // the cases near it: 251 ms past it is 06:20:15.501, which rounds up to 06:20:16 and is refused.
  const auto now_ms = utc_milliseconds(2027, 1, 4, 5, 20, 15) + 250;
  const auto now = from_milliseconds(now_ms);
  const auto hour_on = now_ms + 3'600'000;
  // Placed ahead of a row that is earlier in time but also refused, which shows that the page's
  // order picks the row named, not the times.
  const auto in_2100 = utc_milliseconds(2100, 1, 1, 0);
  const auto future = [](const std::string &time) {
    return failure_text{"Exchange returned a funding time in the future", time, {WHERE}};
  };
  const struct {
    std::string name;
    std::vector<funding_row> rows;
    // Empty when the page must be accepted.
    std::optional<failure_text> failure;
  } cases[] = {
      {"no rows", {}, std::nullopt},
      {"now and before",
       {{now_ms, 0.0001}, {0, 0.0001}, {-MAX_FUNDING_MILLISECONDS, 0}},
       std::nullopt},
      // Rounded as stored: 06:20:15.250 + 249 ms is stored at 06:20:15.
      {"within the hour", {{hour_on, 0.0001}, {hour_on + 249, 0.0001}}, std::nullopt},
      {"its second past the hour",
       {{now_ms, 0.0001}, {hour_on + 251, 0.0001}},
       future("2027-01-04T06:20:16Z")},
      {"the first named of two",
       {{in_2100, 0.0001}, {hour_on + 60'000, 0.0001}},
       future("2100-01-01T00:00:00Z")},
      {"the last a time point holds",
       {{MAX_FUNDING_MILLISECONDS, 0.0001}},
       future("2262-04-11T23:47:16Z")},
  };
  for (const auto &c : cases) {
    // Names the case in a failure's output, as the cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of([&] { check_not_in_future(c.rows, now, WHERE); }), c.failure);
  }
}

TEST(StoreFundingRows, StoresTheRowsWithinTheWindowAndBoundsThemAll) {
  const testing::temp_dir work;
  const auto path = work.path() / "fundings.db";
  const auto start_ms = utc_milliseconds(2026, 1, 1, 0);
  const auto end_ms = utc_milliseconds(2026, 1, 2, 0);
  const fetch_window window{from_milliseconds(start_ms), from_milliseconds(end_ms)};
  // Newest first, while the rows read back are expected oldest first. The 400 ms offsets round
  // onto the window's ends and so count as inside; the 1,000 ms ones stay a whole second outside.
  const std::vector<funding_row> rows{
      {end_ms + 1'000, 0.5},                               // after the end
      {end_ms + 400, 0.4},                                 // stored at the end
      {start_ms + 28'800'000, 0.3}, {start_ms - 400, 0.2}, // stored at the start
      {start_ms - 1'000, 0.1},                             // before the start
  };
  // Taken from the same rows and window as the inserts, so the count can be held against what the
  // file ends up with.
  const stored_page stored = page_in_window(rows, window);
  {
    // The inner block ends the transaction and then the database, in reverse order of declaration,
    // before the file is read back by its path.
    Database db(path);
    transaction open(db);
    store_funding_rows(open, dozozur::exchange::okx, rows, "BTC-USDT-SWAP", window, "insert");
    open.commit();
  }
  EXPECT_EQ(stored.rows, 3U);
  // Both bounds come from rows that are not stored, a second outside the window at either end.
  EXPECT_EQ(stored.oldest, from_milliseconds(start_ms - 1'000));
  EXPECT_EQ(stored.newest, from_milliseconds(end_ms + 1'000));
  const int okx = static_cast<int>(dozozur::exchange::okx);
  EXPECT_EQ(testing::stored_fundings(path), (std::vector<testing::stored_funding>{
                                                {okx, "BTC-USDT-SWAP", start_ms, 0.2},
                                                {okx, "BTC-USDT-SWAP", start_ms + 28'800'000, 0.3},
                                                {okx, "BTC-USDT-SWAP", end_ms, 0.4}}));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
