// The rules of an update from pages of every symbol: the symbols it takes
// and where its pages start, when they are done, and which symbols they
// confirm.

#include "fetch/bulk_plan.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;
using commons::time_point;

const time_point NOW = commons::from_milliseconds(1'781'078'400'000);

const listed_contract STOPPED = [] {
  listed_contract contract;
  contract.stopped = true;
  return contract;
}();

TEST(BulkPlan, StartsASecondBeforeTheOldestLatestWithinThreeDays) {
  const struct {
    std::string name;
    wanted_symbols latest;
    contract_list listed;
    bulk_plan plan;
  } cases[] = {
      {"every symbol within",
       {{"A", NOW - 8h}, {"B", NOW - 16h}},
       {{"A", {}}, {"B", STOPPED}},
       {NOW - 16h - 1s, {{"A", NOW - 8h}, {"B", NOW - 16h}}, {}}},
      // Older ones: a trading one one by one, a stopped one not at all.
      {"older than three days",
       {{"A", NOW - 8h}, {"B", NOW - 73h}, {"C", NOW - 720h}, {"D", NOW - 72h}},
       {{"A", {}}, {"B", {}}, {"C", STOPPED}, {"D", STOPPED}},
       {NOW - 72h, {{"A", NOW - 8h}, {"D", NOW - 72h}}, {"B"}}},
      {"all of them older",
       {{"A", NOW - 100h}, {"B", NOW - 200h}},
       {{"A", {}}, {"B", STOPPED}},
       {NOW - 72h, {}, {"A"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_bulk_update(c.latest, c.listed, NOW), c.plan);
  }
}

TEST(BulkPlan, PagesGoOnUntilAShortPageOrPastTheEnd) {
  constexpr std::int64_t START = 1'000'000;
  constexpr std::int64_t END = 9'000'000;
  const struct {
    std::string name;
    std::size_t size;
    std::optional<std::int64_t> newest;
    after_page next;
  } cases[] = {
      {"short", 999, START + 10, after_page::done},
      {"empty", 0, std::nullopt, after_page::done},
      {"full, moving on", 1000, START + 1, after_page::next},
      {"full, at the end", 1000, END, after_page::next},
      {"full, past the end", 1000, END + 1, after_page::done},
      // More rows at one instant than a page holds, or a venue ignoring the
      // start: the next page would be the same.
      {"full, at its start", 1000, START, after_page::stuck},
      {"full, before its start", 1000, START - 1, after_page::stuck},
      {"full, no time read", 1000, std::nullopt, after_page::stuck},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    every_symbol_page page;
    page.size = c.size;
    page.newest_milliseconds = c.newest;
    EXPECT_EQ(next_after(page, START, END, 1000), c.next);
  }
}

every_symbol_page page_of(std::vector<symbol_funding> rows, bool anonymous_row = false) {
  every_symbol_page page;
  page.size = rows.size();
  page.rows = std::move(rows);
  page.anonymous_row = anonymous_row;
  return page;
}

std::int64_t ms(time_point time) {
  return commons::to_milliseconds(time);
}

TEST(BulkRows, ConfirmTheSymbolsWhoseLatestStoredFundingCameBack) {
  const wanted_symbols latest{{"A", NOW - 16h}, {"B", NOW - 16h}};
  const auto row = [](const char *symbol, std::int64_t milliseconds) {
    return symbol_funding{symbol, funding_row{milliseconds, 0.0001}};
  };
  const struct {
    std::string name;
    std::vector<every_symbol_page> pages;
    std::set<std::string> confirmed;
  } cases[] = {
      // Rounded as stored: 499 ms late is the same second, 500 an odd second's.
      {"its latest, late, over two pages",
       {page_of({row("A", ms(NOW - 16h) + 499), row("B", ms(NOW - 16h - 1s) + 500)}),
        page_of({row("A", ms(NOW - 8h)), row("B", ms(NOW - 8h))})},
       {"A", "B"}},
      {"newer rows only", {page_of({row("A", ms(NOW - 8h)), row("B", ms(NOW - 16h))})}, {"B"}},
      {"rows of a symbol not asked for",
       {page_of({row("A", ms(NOW - 16h)), row("C", ms(NOW - 16h))})},
       {"A"}},
      // Any row it cannot read: the pages may lack one of its fundings.
      {"a row unreadable",
       {page_of({row("A", ms(NOW - 16h)), row("B", ms(NOW - 16h))}),
        page_of({symbol_funding{"B", std::nullopt}})},
       {"A"}},
      // As on a page of its own: past the clock by more than an hour.
      {"a row in the future",
       {page_of({row("A", ms(NOW - 16h)), row("B", ms(NOW - 16h)), row("B", ms(NOW + 2h))})},
       {"A"}},
      {"a row within the hour to come",
       {page_of({row("A", ms(NOW - 16h)), row("A", ms(NOW + 1h))})},
       {"A"}},
      {"a row whose symbol is unknown",
       {page_of({row("A", ms(NOW - 16h)), row("B", ms(NOW - 16h))}), page_of({}, true)},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bulk_rows rows(latest);
    for (const auto &page : c.pages)
      rows.add(page);
    EXPECT_EQ(rows.confirmed(NOW), c.confirmed);
  }
}

TEST(BulkRows, KeepEachSymbolsRowsInThePagesOrder) {
  bulk_rows rows({{"A", NOW - 16h}});
  rows.add(page_of({{"A", funding_row{2, 0.1}}, {"C", funding_row{3, 0.2}}}));
  rows.add(page_of({{"A", funding_row{1, 0.3}}}));
  EXPECT_EQ(rows.rows("A"), (std::vector<funding_row>{{2, 0.1}, {1, 0.3}}));
  EXPECT_TRUE(rows.rows("C").empty());
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
