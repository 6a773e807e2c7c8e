// The window a fetch pages through for one symbol: every row of the rules,
// with fixed instants in place of the clock.

#include "fetch/fetch_window.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using commons::time_point;
using std::chrono::seconds;

constexpr time_point EPOCH{};
constexpr time_point at(std::int64_t unix_seconds) {
  return time_point(seconds(unix_seconds));
}

constexpr time_point START = at(1'704'067'200);  // 2024-01-01T00:00:00Z
constexpr time_point END = at(1'706'745'600);    // 2024-02-01T00:00:00Z
constexpr time_point LATEST = at(1'705'000'000); // the symbol's latest stored time
constexpr time_point NOW = at(1'800'000'000);
// 30 years of 365.2425 days before NOW.
constexpr time_point THIRTY_YEARS_AGO = at(1'800'000'000 - 946'708'560);
// A clock soon after END, and a venue's depths from it: one reaching back
// between START and LATEST, one not back to END.
constexpr time_point SOON = at(1'710'000'000);
constexpr seconds SIXTY_DAYS{5'184'000};
constexpr time_point SIXTY_DAYS_BEFORE_SOON = at(1'710'000'000 - 5'184'000);
constexpr seconds THIRTY_DAYS{2'592'000};
constexpr time_point THIRTY_DAYS_BEFORE_SOON = at(1'710'000'000 - 2'592'000);

TEST(FetchWindow, FollowsThePeriodTheStoreAndTheClock) {
  // A window from the latest stored time says so: its pages must reach it.
  const struct {
    const char *rule;
    time_point period_start, period_end, latest_stored;
    std::optional<fetch_window> window;
    time_point now = NOW;
    bool backfill_new = false;
    history_depth depth = std::nullopt;
  } cases[] = {
      {"start and end given", START, END, LATEST, fetch_window{START, END}},
      {"start given, store not asked", START, EPOCH, LATEST, fetch_window{START, NOW}},
      {"start given, nothing stored", START, EPOCH, EPOCH, fetch_window{START, NOW}},
      {"end before start", END, START, LATEST, fetch_window{END, START}},
      {"equal bounds", START, START, LATEST, fetch_window{START, START}},
      {"no bounds: from the latest stored", EPOCH, EPOCH, LATEST, fetch_window{LATEST, NOW, true}},
      {"no bounds, nothing stored: skipped", EPOCH, EPOCH, EPOCH, std::nullopt},
      {"only an end: from the latest stored", EPOCH, END, LATEST, fetch_window{LATEST, END, true}},
      {"only an end, nothing stored: 30 years back", EPOCH, END, EPOCH,
       fetch_window{THIRTY_YEARS_AGO, END}},
      {"only an end, stored after it", EPOCH, START, LATEST, fetch_window{LATEST, START, true}},
      {"start before the epoch: as if only an end", at(-1), END, LATEST,
       fetch_window{LATEST, END, true}},
      {"start before the epoch, no end", at(-1), EPOCH, EPOCH, fetch_window{THIRTY_YEARS_AGO, NOW}},
      {"end before the epoch: up to now", START, at(-1), LATEST, fetch_window{START, NOW}},
      {"a clock at the epoch: skipped", START, EPOCH, LATEST, std::nullopt, EPOCH},
      // New symbols: only a run without bounds changes.
      {"backfill new, no bounds, nothing stored: 30 years back", EPOCH, EPOCH, EPOCH,
       fetch_window{THIRTY_YEARS_AGO, NOW}, NOW, true},
      {"backfill new, no bounds: from the latest stored", EPOCH, EPOCH, LATEST,
       fetch_window{LATEST, NOW, true}, NOW, true},
      {"backfill new, only an end, nothing stored", EPOCH, END, EPOCH,
       fetch_window{THIRTY_YEARS_AGO, END}, NOW, true},
      {"backfill new, start given", START, EPOCH, EPOCH, fetch_window{START, NOW}, NOW, true},
      {"backfill new, a clock at the epoch: skipped", EPOCH, EPOCH, EPOCH, std::nullopt, EPOCH,
       true},
      // A venue's depth moves a start older than it, and only the start.
      {"depth: a period's start moved up to it", START, END, LATEST,
       fetch_window{SIXTY_DAYS_BEFORE_SOON, END}, SOON, false, SIXTY_DAYS},
      {"depth: a period wholly older ends before it starts", START, END, LATEST,
       fetch_window{THIRTY_DAYS_BEFORE_SOON, END}, SOON, false, THIRTY_DAYS},
      {"depth: a start within it kept", START, EPOCH, LATEST, fetch_window{START, NOW}, NOW, false,
       std::chrono::duration_cast<seconds>(NOW - START)},
      {"depth: an update within it still from the latest stored", EPOCH, EPOCH, LATEST,
       fetch_window{LATEST, SOON, true}, SOON, false, SIXTY_DAYS},
      {"depth: an update from older than it, no longer from the latest stored", EPOCH, EPOCH,
       LATEST, fetch_window{THIRTY_DAYS_BEFORE_SOON, SOON}, SOON, false, THIRTY_DAYS},
      {"depth: only an end, nothing stored", EPOCH, END, EPOCH,
       fetch_window{SIXTY_DAYS_BEFORE_SOON, END}, SOON, false, SIXTY_DAYS},
      {"depth: backfill new, nothing stored", EPOCH, EPOCH, EPOCH,
       fetch_window{THIRTY_DAYS_BEFORE_SOON, SOON}, SOON, true, THIRTY_DAYS},
      {"depth: no bounds, nothing stored: still skipped", EPOCH, EPOCH, EPOCH, std::nullopt, SOON,
       false, THIRTY_DAYS},
  };
  for (const auto &c : cases)
    EXPECT_EQ(
        window_for(c.period_start, c.period_end, c.latest_stored, c.now, c.backfill_new, c.depth),
        c.window)
        << c.rule;
}

TEST(FetchWindow, AsksTheStoreOnlyWithoutAStartAfterTheEpoch) {
  EXPECT_FALSE(window_needs_latest_stored(START));
  EXPECT_FALSE(window_needs_latest_stored(at(1)));
  EXPECT_TRUE(window_needs_latest_stored(EPOCH));
  EXPECT_TRUE(window_needs_latest_stored(at(-1)));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
