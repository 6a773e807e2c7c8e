// The pagers of every venue: what each asks for page after page, when the
// window is done, how far its pages reach, and the pause after each request
// and after a failed one.

#include "fetch/history_pager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/exception.hpp"

#include "fetch/end_time_pager.hpp"
#include "fetch/forward_pager.hpp"
#include "fetch/older_than_pager.hpp"
#include "fetch/page_number_pager.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;
using commons::from_milliseconds;

constexpr std::int64_t HOUR = 3'600'000;
constexpr std::int64_t START = 1'700'000'000'000;
constexpr std::int64_t END = START + 100'000;

const fetch_window WINDOW{from_milliseconds(START), from_milliseconds(END)};

/// Ten hours, for a venue that funds every hour.
constexpr std::int64_t HOURS_END = START + 10 * HOUR;
const fetch_window HOURS{from_milliseconds(START), from_milliseconds(HOURS_END)};

/// A page that stored rows from `oldest_ms` on.
stored_page page_from(std::int64_t oldest_ms) {
  return {from_milliseconds(oldest_ms), from_milliseconds(END), 1};
}

/// The funding times of each page a venue answers, in turn; `asked` counts
/// the requests.
struct venue_pages {
  std::vector<std::vector<std::int64_t>> pages;
  std::size_t asked = 0;

  http::response answer() {
    ++asked;
    return {200, "", false};
  }
  std::vector<funding_row> rows() const {
    std::vector<funding_row> rows;
    for (const auto time : pages.at(asked - 1))
      rows.push_back({time, 0.0001});
    return rows;
  }
};

/// What the fetch stores of a page with `rows`.
stored_page stored_of(const std::vector<funding_row> &rows) {
  const auto [oldest, newest] =
      std::minmax_element(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        return a.milliseconds < b.milliseconds;
      });
  return {round_to_second(oldest->milliseconds), round_to_second(newest->milliseconds),
          rows.size()};
}

/// Reads the venue's pages through `pager` as the fetch does, page after
/// page while the window goes on, and whether it goes on after the last:
/// an empty page ends it, as does one the pager does not move past.
bool goes_on_after_every_page(history_pager &pager, const venue_pages &venue) {
  for (std::size_t page = 1; page <= venue.pages.size(); ++page) {
    const auto rows = pager.next_page();
    const bool done = rows.empty() || !pager.move_past(stored_of(rows));
    if (done) {
      EXPECT_EQ(page, venue.pages.size()) << "done before the last page";
      return false;
    }
  }
  return true;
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
        WINDOW, 1000ms,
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

TEST(OlderThanPager, EachPageIsOlderThanTheOldestTimeBeforeAsTheVenueWroteIt) {
  const struct {
    std::string name;
    std::vector<std::int64_t> oldest;    // of each page read
    std::vector<std::string> written;    // each as the venue wrote it
    std::vector<std::string> older_than; // of each request sent
    bool goes_on;                        // after the last page
  } cases[] = {
      {"back to the start in three pages",
       {START + 60'000, START + 20'000, START},
       {"1700000060000", "1700000020000", "1700000000000"},
       {"1700000100001", "1700000060000", "1700000020000"},
       false},
      // Sent back in the venue's digits, whatever its value reads as.
      {"the oldest time as written",
       {START + 50'000, START + 10'000},
       {"01700000050000", "1700000010000"},
       {"1700000100001", "01700000050000"},
       true},
      {"a page past the start", {START - 8'000}, {"1699999992000"}, {"1700000100001"}, false},
      // The history's beginning: the same oldest row comes back.
      {"the same page again",
       {START + 50'000, START + 50'000},
       {"1700000050000", "1700000050000"},
       {"1700000100001", "1700000050000"},
       false},
      // Its bound itself: asked again, the venue would send it again.
      {"a page not older than its bound", {END + 1}, {"1700000100001"}, {"1700000100001"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    venue_pages venue;
    for (const auto oldest : c.oldest)
      venue.pages.push_back({oldest});
    std::vector<std::string> older_than;
    older_than_pager pager(
        WINDOW, 400ms,
        [&](const std::string &bound) {
          older_than.push_back(bound);
          return venue.answer();
        },
        [&](const http::response &) {
          return older_than_page{venue.rows(), c.written.at(venue.asked - 1),
                                 c.oldest.at(venue.asked - 1)};
        });
    EXPECT_EQ(goes_on_after_every_page(pager, venue), c.goes_on);
    EXPECT_EQ(older_than, c.older_than);
  }
}

TEST(PageNumberPager, AsksPageAfterPageUntilOneReachesTheWindowStart) {
  const struct {
    std::string name;
    venue_pages venue;
    std::vector<int> numbers; // of each request sent
    bool goes_on;             // after the last page
  } cases[] = {
      {"back to the start in three pages",
       {{{END, START + 60'000}, {START + 50'000, START + 20'000}, {START + 10'000, START}}},
       {1, 2, 3},
       false},
      {"a page past the start", {{{END, START + 50'000}, {START - 8'000}}}, {1, 2}, false},
      {"still going", {{{END, START + 50'000}, {START + 40'000}}}, {1, 2}, true},
      {"an empty page", {{{END, START + 50'000}, {}}}, {1, 2}, false},
      // Past the history's last page the venue may send that page again.
      {"a page no older than the one before",
       {{{END, START + 50'000}, {START + 60'000, START + 50'000}}},
       {1, 2},
       false},
      {"a page newer than the one before",
       {{{END, START + 50'000}, {END, START + 70'000}}},
       {1, 2},
       false},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> numbers;
    page_number_pager pager(
        WINDOW, 100ms,
        [&](int page_number) {
          numbers.push_back(page_number);
          return c.venue.answer();
        },
        [&](const http::response &) { return c.venue.rows(); });
    EXPECT_EQ(goes_on_after_every_page(pager, c.venue), c.goes_on);
    EXPECT_EQ(numbers, c.numbers);
  }
}

TEST(BackwardPagers, PauseAfterAPageWithRowsAndAfterAFailedOneOnly) {
  const auto no_answer = [](auto...) { return http::response{}; };
  const auto no_rows = [](const http::response &) { return std::vector<funding_row>{}; };
  const end_time_pager end_time(WINDOW, 1000ms, no_answer, no_rows);
  const older_than_pager older_than(WINDOW, 400ms, no_answer,
                                    [](const http::response &) { return older_than_page{}; });
  const page_number_pager page_number(WINDOW, 100ms, no_answer, no_rows);
  const struct {
    std::string name;
    const history_pager &pager;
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

/// The original message of the failure `check_bound_kept` raises for the
/// pager's page just read, `rows`; empty when it raises none.
std::string bound_failure(const history_pager &pager, const std::vector<funding_row> &rows) {
  try {
    pager.check_bound_kept(rows, "here");
  } catch (const zolvan::exception &failure) {
    EXPECT_STREQ(failure.what(), "Exchange ignored the requested time bound");
    EXPECT_EQ(failure.trace, std::vector<std::string>{"here"});
    return failure.original_message;
  }
  return "";
}

// A page that brings rows past the bound its request asked for, beyond the
// one row at the bound, is the venue ignoring the bound; never the first
// page of a window, and never a page-number venue's.
TEST(HistoryPagers, APagePastItsTimeBoundIsTheVenueIgnoringIt) {
  const struct {
    std::string name;
    venue_pages venue;
    std::string failure; // at the last page
  } cases[] = {
      {"end time: the newest page again",
       {{{END, START + 60'000}, {END, START + 60'000}}},
       "asked up to 2023-11-14T22:14:20Z, received 2023-11-14T22:14:20Z - 2023-11-14T22:15:00Z"},
      {"end time: the row at the end", {{{END, START + 60'000}, {START + 60'000, START}}}, ""},
      {"end time: a millisecond past the end",
       {{{END, START + 60'000}, {START + 60'001}}},
       "asked up to 2023-11-14T22:14:20Z, received 2023-11-14T22:14:20Z - 2023-11-14T22:14:20Z"},
      {"end time: the first page past the window's end", {{{END + 5'000, START}}}, ""},
      {"older than: the newest page again",
       {{{END, START + 60'000}, {END, START + 60'000}}},
       "asked up to 2023-11-14T22:14:20Z, received 2023-11-14T22:14:20Z - 2023-11-14T22:15:00Z"},
      // The history's beginning may answer the same single row again.
      {"older than: the row at the bound alone", {{{END, START + 60'000}, {START + 60'000}}}, ""},
      {"older than: older rows", {{{END, START + 60'000}, {START + 59'999, START}}}, ""},
      {"page number: the same page again", {{{END, START + 60'000}, {END, START + 60'000}}}, ""},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = [&](const http::response &) { return c.venue.rows(); };
    std::unique_ptr<history_pager> pager;
    if (c.name.starts_with("end time"))
      pager = std::make_unique<end_time_pager>(
          WINDOW, 0ms, [&](std::int64_t) { return c.venue.answer(); }, rows);
    else if (c.name.starts_with("older than"))
      pager = std::make_unique<older_than_pager>(
          WINDOW, 0ms, [&](const std::string &) { return c.venue.answer(); },
          [&](const http::response &) {
            const auto page = c.venue.rows();
            const auto oldest =
                std::min_element(page.begin(), page.end(), [](const auto &a, const auto &b) {
                  return a.milliseconds < b.milliseconds;
                });
            return older_than_page{page, std::to_string(oldest->milliseconds),
                                   oldest->milliseconds};
          });
    else
      pager = std::make_unique<page_number_pager>(
          WINDOW, 0ms, [&](int) { return c.venue.answer(); }, rows);
    std::string failure;
    for (std::size_t page = 1; page <= c.venue.pages.size(); ++page) {
      const auto read = pager->next_page();
      failure = bound_failure(*pager, read);
      if (page < c.venue.pages.size()) {
        EXPECT_EQ(failure, "") << "page " << page;
        ASSERT_TRUE(pager->move_past(stored_of(read)));
      }
    }
    EXPECT_EQ(failure, c.failure);
  }
}

/// A pause of 2 s and 0.1 s per row.
std::chrono::milliseconds pause_by_rows(std::size_t rows) {
  return 2000ms + 100ms * static_cast<int>(rows);
}

TEST(ForwardPager, EachPageStartsPastTheNewestTimeReceivedUntilTheLastHour) {
  const struct {
    std::string name;
    venue_pages venue;
    std::vector<std::int64_t> starts; // of each request sent
    bool goes_on;                     // after the last page
  } cases[] = {
      {"on to the hour before the end in two pages",
       {{{START, START + 5 * HOUR}, {START + 6 * HOUR, HOURS_END - HOUR / 2}}},
       {START, START + 5 * HOUR + 1},
       false},
      {"still going", {{{START, START + 5 * HOUR}}}, {START}, true},
      // A later funding can still come.
      {"a newest row an hour before the end", {{{START, HOURS_END - HOUR}}}, {START}, true},
      // The newest as received, out of order and not rounded as stored.
      {"the newest row first, with milliseconds",
       {{{START + 5 * HOUR + 499, START}, {START + 6 * HOUR}}},
       {START, START + 5 * HOUR + 500},
       true},
      {"an empty page", {{{START, START + 5 * HOUR}, {}}}, {START, START + 5 * HOUR + 1}, false},
      {"a page no later than the one before",
       {{{START, START + 5 * HOUR}, {START + 5 * HOUR}}},
       {START, START + 5 * HOUR + 1},
       false},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> starts;
    forward_pager pager(
        HOURS, 1h, pause_by_rows,
        [&](std::int64_t start_ms, std::int64_t end_ms) {
          starts.push_back(start_ms);
          EXPECT_EQ(end_ms, HOURS_END);
          return c.venue.answer();
        },
        [&](const http::response &) { return c.venue.rows(); });
    EXPECT_EQ(goes_on_after_every_page(pager, c.venue), c.goes_on);
    EXPECT_EQ(starts, c.starts);
  }
}

// Forward, the bound is the start asked: one millisecond past the newest
// time received.
TEST(ForwardPager, APageOlderThanItsStartIsTheVenueIgnoringIt) {
  const struct {
    std::string name;
    venue_pages venue;
    std::string failure; // at the last page
  } cases[] = {
      {"the oldest page again",
       {{{START, START + 5 * HOUR}, {START, START + 5 * HOUR}}},
       "asked from 2023-11-15T03:13:20Z, received 2023-11-14T22:13:20Z - 2023-11-15T03:13:20Z"},
      {"on from the start", {{{START, START + 5 * HOUR}, {START + 6 * HOUR}}}, ""},
      {"the first page older than the window", {{{START - HOUR, START}}}, ""},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    forward_pager pager(
        HOURS, 1h, pause_by_rows, [&](std::int64_t, std::int64_t) { return c.venue.answer(); },
        [&](const http::response &) { return c.venue.rows(); });
    std::string failure;
    for (std::size_t page = 1; page <= c.venue.pages.size(); ++page) {
      const auto read = pager.next_page();
      failure = bound_failure(pager, read);
      if (page < c.venue.pages.size()) {
        ASSERT_TRUE(pager.move_past(stored_of(read)));
      }
    }
    EXPECT_EQ(failure, c.failure);
  }
}

TEST(ForwardPager, CoversUpToTheNewestRowAndPausesByTheRows) {
  const forward_pager pager(
      HOURS, 1h, pause_by_rows, [](std::int64_t, std::int64_t) { return http::response{}; },
      [](const http::response &) { return std::vector<funding_row>{}; });
  // No further than the window's end.
  EXPECT_EQ(pager.paged({from_milliseconds(START), from_milliseconds(START + 5 * HOUR), 2}), 5h);
  EXPECT_EQ(pager.paged({from_milliseconds(START), from_milliseconds(HOURS_END + HOUR), 2}), 10h);
  EXPECT_EQ(pager.pause_after(0), 2000ms);
  EXPECT_EQ(pager.pause_after(3), 2300ms);
  EXPECT_EQ(pager.pause_after_failure(), 2000ms);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
