// The fetch's progress: its counts as the fetcher reports pages, the estimate
// of the time left and the line's text, with fixed instants for the clock.

#include "fetch/progress_line.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fetch/fetch_progress.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;
using std::chrono::seconds;

constexpr steady_time BEGAN{};

TEST(FetchProgress, CountsPagesInTheRunAndSymbolsInTheApi) {
  const commons::time_point start{1'700'000'000s};
  fetch_progress progress;
  progress.api_begins("binance COIN-M", 2, BEGAN + 1s);
  // Within an API, each step's counts are the step before's with its changes.
  fetch_counts expected{.api = "binance COIN-M", .symbol_count = 2, .began = BEGAN + 1s};
  EXPECT_EQ(progress.counts(), expected);

  progress.symbol_begins("BTCUSD_PERP", fetch_window{start, start + 100h});
  progress.page_stored(1000, 40h, BEGAN + 2s);
  // A reach past the window's whole is the window.
  progress.page_stored(400, 108h, BEGAN + 3s);
  expected.symbol = "BTCUSD_PERP";
  expected.symbol_number = 1;
  expected.pages = expected.symbol_pages = 2;
  expected.rows = 1400;
  expected.last_page = BEGAN + 3s;
  expected.window = expected.paged = 100h;
  EXPECT_EQ(progress.counts(), expected);

  // A skipped symbol (no window) still takes its place.
  progress.symbol_begins("ETHUSD_PERP", std::nullopt);
  expected.symbol = "ETHUSD_PERP";
  expected.symbol_number = 2;
  expected.finished_pages = 2;
  expected.finished_windows = 100h;
  expected.symbol_pages = 0;
  expected.window = expected.paged = 0h;
  EXPECT_EQ(progress.counts(), expected);

  // The next API counts its own symbols; the run's pages, rows and start stay.
  progress.api_begins("binance USD-M", 3, BEGAN + 9s);
  // A window that ends before it starts, and a page rounded past its end.
  progress.symbol_begins("BTCUSDT", fetch_window{start + 2h, start});
  progress.page_stored(1, 1h, BEGAN + 10s);
  EXPECT_EQ(progress.counts(), (fetch_counts{.api = "binance USD-M",
                                             .symbol = "BTCUSDT",
                                             .symbol_number = 1,
                                             .symbol_count = 3,
                                             .pages = 3,
                                             .rows = 1401,
                                             .began = BEGAN + 1s,
                                             .last_page = BEGAN + 10s,
                                             .symbol_pages = 1,
                                             .earlier_symbols = 2}));
  progress.symbol_begins("ETHUSDT", fetch_window{start, start + 10h});
  progress.page_stored(0, 0h, BEGAN + 11s);
  EXPECT_EQ(progress.counts().paged, 0h);
  EXPECT_EQ(progress.counts().finished_pages, 1U);
  EXPECT_EQ(progress.counts().finished_windows, 0h);
}

TEST(FetchProgress, PagesOfEverySymbolStandForTheSelectionUntilItsFirstSymbol) {
  const commons::time_point start{1'700'000'000s};
  fetch_progress progress;
  progress.api_begins("binance USD-M", 700, BEGAN);
  progress.every_symbol_begins(650, fetch_window{start, start + 72h});
  progress.page_stored(1000, 36h, BEGAN + 1s);
  const fetch_counts expected{.api = "binance USD-M",
                              .symbol = "(650 symbols in pages of every symbol)",
                              .symbol_number = 1,
                              .symbol_count = 1,
                              .pages = 1,
                              .rows = 1000,
                              .began = BEGAN,
                              .last_page = BEGAN + 1s,
                              .window = 72h,
                              .paged = 36h,
                              .symbol_pages = 1};
  EXPECT_EQ(progress.counts(), expected);
  // Half the window in a second's page: a page, a second, to come.
  EXPECT_EQ(progress_line(expected, BEGAN + 1s),
            "binance USD-M symbol 1 of 1 (650 symbols in pages of every symbol): 1 page, 1000 "
            "rows stored, 0:01 elapsed, about 0:01 left");

  // The symbols then count from the selection's first, and the pages are
  // no measure of one symbol's.
  progress.symbol_begins("ADAUSDT", std::nullopt);
  EXPECT_EQ(progress.counts(), (fetch_counts{.api = "binance USD-M",
                                             .symbol = "ADAUSDT",
                                             .symbol_number = 1,
                                             .symbol_count = 700,
                                             .pages = 1,
                                             .rows = 1000,
                                             .began = BEGAN,
                                             .last_page = BEGAN + 1s}));
  progress.symbol_begins("BTCUSDT", std::nullopt);
  EXPECT_EQ(progress.counts().symbol_number, 2U);

  // A fetch that ended in its pages leaves nothing to the next API.
  progress.every_symbol_begins(650, fetch_window{start, start + 72h});
  progress.api_begins("bybit linear", 3, BEGAN + 5s);
  progress.symbol_begins("BTCUSDT", std::nullopt);
  EXPECT_EQ(progress.counts().symbol_count, 3U);
  EXPECT_EQ(progress.counts().symbol_number, 1U);
}

/// A symbol of `count` in an API, the run's `pages` stored, the latest
/// `elapsed` after the run began.
fetch_counts symbol_of(std::size_t number, std::size_t count, std::uint64_t pages,
                       seconds elapsed) {
  return {.api = "binance USD-M",
          .symbol = "BTCUSDT",
          .symbol_number = number,
          .symbol_count = count,
          .pages = pages,
          .began = BEGAN,
          .last_page = BEGAN + elapsed};
}

fetch_counts with(fetch_counts counts, std::uint64_t symbol_pages, std::chrono::hours window,
                  std::chrono::hours paged, std::uint64_t finished_pages = 0,
                  std::chrono::hours finished_windows = 0h) {
  counts.symbol_pages = symbol_pages;
  counts.window = window;
  counts.paged = paged;
  counts.finished_pages = finished_pages;
  counts.finished_windows = finished_windows;
  return counts;
}

TEST(ProgressEstimate, PagesToComeAtTheRunsPace) {
  const struct {
    const char *what;
    fetch_counts counts;
    seconds since_last_page;
    std::optional<seconds> left;
  } cases[] = {
      {"before the first symbol", {}, 5s, std::nullopt},
      {"no page yet", with(symbol_of(1, 3, 0, 0s), 0, 100h, 0h), 5s, std::nullopt},
      {"pages of the API before, none of this one's, none done",
       with(symbol_of(1, 3, 4, 10s), 0, 100h, 0h), 0s, std::nullopt},
      // A contract that pays no funding first (an empty page): no page of the
      // API to tell the others' from, not "0:00 left".
      {"a symbol done without a page", with(symbol_of(2, 3, 4, 40s), 0, 100h, 0h, 0, 100h), 0s,
       std::nullopt},
      // 10 s a page; the symbol's pages reached a quarter of its window: 8 in
      // all, 6 to come, and 8 for each of the 2 symbols after it.
      {"the first symbol: its own pages per window time",
       with(symbol_of(1, 3, 2, 20s), 2, 100h, 25h), 0s, 220s},
      {"counts down from the latest page", with(symbol_of(1, 3, 2, 20s), 2, 100h, 25h), 15s, 205s},
      {"not below nothing", with(symbol_of(1, 3, 2, 20s), 2, 100h, 25h), 300s, 0s},
      // The 2 done took 6 pages over 200 h of windows: 3 for this one's 100 h
      // (its own pace is not asked), 2 to come, and 3 for each of 2 after it.
      {"the symbols done: their pages per window time",
       with(symbol_of(3, 5, 7, 70s), 1, 100h, 90h, 6, 200h), 0s, 80s},
      {"a symbol past its estimate has none to come",
       with(symbol_of(2, 3, 7, 70s), 5, 100h, 50h, 2, 100h), 0s, 20s},
      // One done with 4 pages, one skipped: 2 pages a symbol.
      {"skipped symbols lower the pages a symbol",
       with(symbol_of(3, 4, 4, 40s), 0, 100h, 0h, 4, 100h), 0s, 60s},
      {"the last symbol at its window's start", with(symbol_of(1, 1, 3, 30s), 3, 100h, 100h), 0s,
       0s},
      {"part of a second counts a second", with(symbol_of(1, 1, 2, 3s), 2, 100h, 80h), 0s, 1s},
      // 10 pages in 100 s, 9 of them of the API before.
      {"the pace is the run's", with(symbol_of(1, 2, 10, 100s), 1, 100h, 50h), 0s, 30s},
  };
  for (const auto &c : cases)
    EXPECT_EQ(time_left(c.counts, c.counts.last_page + c.since_last_page), c.left) << c.what;
}

TEST(ProgressLine, SaysWhereTheFetchIsAndHowLongItTakes) {
  fetch_counts singular = with(symbol_of(1, 1, 1, 59s), 1, 100h, 50h);
  singular.rows = 1;
  fetch_counts many = with(symbol_of(1, 3, 2, 20s), 2, 100h, 25h);
  many.rows = 2000;
  many.symbol = "币安人生USDT";
  fetch_counts long_run = with(symbol_of(1, 1, 1, 3725s), 1, 100h, 1h);
  long_run.api = "binance COIN-M";

  const struct {
    const char *what;
    fetch_counts counts;
    seconds elapsed;
    std::string line;
  } cases[] = {
      {"before the first symbol", {}, 5s, ""},
      {"no estimate yet", with(symbol_of(2, 3, 0, 0s), 0, 100h, 0h), 5s,
       "binance USD-M symbol 2 of 3 BTCUSDT: 0 pages, 0 rows stored, 0:05 elapsed, estimating "
       "time left"},
      {"one page and one row", singular, 59s,
       "binance USD-M symbol 1 of 1 BTCUSDT: 1 page, 1 row stored, 0:59 elapsed, about 0:59 left"},
      {"minutes", many, 20s,
       "binance USD-M symbol 1 of 3 币安人生USDT: 2 pages, 2000 rows stored, 0:20 elapsed, about "
       "3:40 left"},
      // 99 pages to come at 3725 s each.
      {"hours", long_run, 3725s,
       "binance COIN-M symbol 1 of 1 BTCUSDT: 1 page, 0 rows stored, 1:02:05 elapsed, about "
       "102:26:15 left"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(progress_line(c.counts, BEGAN + c.elapsed), c.line) << c.what;
}

// Venues side by side: one line for the run, the symbols and counts of all,
// the time left of the slowest venue still fetching.
TEST(ProgressLine, OfVenuesSideBySideTheirSumAndTheSlowest) {
  // 220 s left at its latest page (see above), 50 s before the line's time.
  fetch_counts fast = with(symbol_of(1, 3, 2, 20s), 2, 100h, 25h);
  fast.rows = 1000;
  fast.earlier_symbols = 4;
  fetch_counts slow = with(symbol_of(3, 5, 7, 70s), 1, 100h, 90h, 6, 200h);
  // 8 pages to come, at 65 s for 7 pages: 75 s left.
  slow.began = BEGAN + 5s;
  fetch_counts ended = slow;
  ended.ended = true;
  const fetch_counts listing{}; // still reading its contract list

  const struct {
    const char *what;
    std::vector<fetch_counts> venues;
    std::string line;
  } cases[] = {
      {"none begun", {listing, listing}, ""},
      {"one venue: its own line", {slow}, progress_line(slow, BEGAN + 70s)},
      // 4 earlier and 0 of 3, then 2 of 5; 170 s left against 75 s.
      {"the slowest's time left",
       {fast, slow},
       "2 venues: 6 of 12 symbols, 9 pages, 1000 rows stored, 1:10 elapsed, about 2:50 left"},
      {"an ended venue's symbols done, its time not waited for",
       {ended, slow},
       "2 venues: 7 of 10 symbols, 14 pages, 0 rows stored, 1:05 elapsed, about 1:15 left"},
      {"a venue without an estimate",
       {fast, listing},
       "2 venues: 4 of 7 symbols, 2 pages, 1000 rows stored, 1:10 elapsed, estimating time left"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(progress_line(c.venues, BEGAN + 70s), c.line) << c.what;
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
