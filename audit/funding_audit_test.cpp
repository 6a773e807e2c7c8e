// The audit of one symbol's stored funding times: histories written as runs
// of equal steps, and the exact lines and counts the audit gives for them.

#include "audit/funding_audit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

/// Milliseconds of "YYYY-MM-DDTHH:MM:SSZ".
std::int64_t ms(const char *utc) {
  std::tm fields{};
  if (std::sscanf(utc, "%d-%d-%dT%d:%d:%dZ", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6)
    throw std::invalid_argument(utc);
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&fields)) * 1000;
}

/// `rows` stored times from `first` on, `step_minutes` apart.
struct run {
  const char *first;
  int step_minutes;
  int rows;
};

struct history_case {
  const char *name;
  std::vector<run> runs;
  const char *till;
  std::vector<std::string> lines;
  // symbols, fundings, gaps, missing, stale, gaps counted, stale counted
  audit_counts counts;
  stale_judgement stale = stale_judgement::noted;
  std::optional<std::int64_t> alert_days = std::nullopt;
};

void PrintTo(const history_case &c, std::ostream *out) {
  *out << c.name;
}

symbol_audit audit(const history_case &c) {
  funding_audit auditor("BTCUSDT", ms(c.till), c.stale, c.alert_days);
  for (const auto &r : c.runs)
    for (int row = 0; row < r.rows; ++row)
      auditor.add(ms(r.first) + std::int64_t{row} * r.step_minutes * 60'000);
  return auditor.finish();
}

const history_case CASES[] = {
    {"CompleteEightHourly",
     {{"2024-03-01T00:00:00Z", 480, 10}},
     "2024-03-04T08:00:00Z",
     {"BTCUSDT: 10 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, every 8h, "
      "complete"},
     {1, 10, 0, 0, 0, 0, 0}},
    // Each "since" is where the first step of the new interval begins.
    {"EightThenFourThenOneHourly",
     {{"2024-03-01T00:00:00Z", 480, 4},
      {"2024-03-02T04:00:00Z", 240, 4},
      {"2024-03-02T17:00:00Z", 60, 4}},
     "2024-03-03T00:00:00Z",
     {"BTCUSDT: 12 fundings from 2024-03-01T00:00:00Z to 2024-03-02T20:00:00Z, every 8h, every "
      "4h since 2024-03-02T00:00:00Z, every 1h since 2024-03-02T16:00:00Z, complete"},
     {1, 12, 0, 0, 0, 0, 0}},
    // A step of twice the interval is a new interval unless the interval
    // comes back right after it; as the last step it stays the interval.
    {"LengtheningIntervals",
     {{"2024-03-01T00:00:00Z", 240, 3}, {"2024-03-01T16:00:00Z", 480, 2}},
     "2024-03-02T08:00:00Z",
     {"BTCUSDT: 5 fundings from 2024-03-01T00:00:00Z to 2024-03-02T00:00:00Z, every 4h, every "
      "8h since 2024-03-01T08:00:00Z, complete"},
     {1, 5, 0, 0, 0, 0, 0}},
    {"DoubledLastStep",
     {{"2024-03-01T00:00:00Z", 60, 3}, {"2024-03-01T04:00:00Z", 60, 1}},
     "2024-03-01T06:00:00Z",
     {"BTCUSDT: 4 fundings from 2024-03-01T00:00:00Z to 2024-03-01T04:00:00Z, every 1h, every "
      "2h since 2024-03-01T02:00:00Z, complete"},
     {1, 4, 0, 0, 0, 0, 0}},
    {"OneMissingOnEachInterval",
     {{"2024-03-01T00:00:00Z", 480, 3},
      {"2024-03-02T08:00:00Z", 480, 2},
      {"2024-03-02T20:00:00Z", 240, 3},
      {"2024-03-03T12:00:00Z", 240, 2},
      {"2024-03-03T17:00:00Z", 60, 3},
      {"2024-03-03T21:00:00Z", 60, 2}},
     "2024-03-04T00:00:00Z",
     {"BTCUSDT: 15 fundings from 2024-03-01T00:00:00Z to 2024-03-03T22:00:00Z, every 8h, every "
      "4h since 2024-03-02T16:00:00Z, every 1h since 2024-03-03T16:00:00Z, 3 gaps",
      "  missing 1 funding between 2024-03-01T16:00:00Z and 2024-03-02T08:00:00Z",
      "  missing 1 funding between 2024-03-03T04:00:00Z and 2024-03-03T12:00:00Z",
      "  missing 1 funding between 2024-03-03T19:00:00Z and 2024-03-03T21:00:00Z"},
     {1, 15, 3, 3, 0, 3, 0}},
    {"OneMissingTwoHourly",
     {{"2024-03-01T00:00:00Z", 120, 3}, {"2024-03-01T08:00:00Z", 120, 2}},
     "2024-03-01T12:00:00Z",
     {"BTCUSDT: 5 fundings from 2024-03-01T00:00:00Z to 2024-03-01T10:00:00Z, every 2h, 1 gap",
      "  missing 1 funding between 2024-03-01T04:00:00Z and 2024-03-01T08:00:00Z"},
     {1, 5, 1, 1, 0, 1, 0}},
    // Counted in the interval in force before the hole.
    {"SeveralMissing",
     {{"2024-03-01T00:00:00Z", 480, 2},
      {"2024-03-03T00:00:00Z", 480, 2},
      {"2024-03-03T09:00:00Z", 60, 3},
      {"2024-03-03T21:00:00Z", 60, 2}},
     "2024-03-04T00:00:00Z",
     {"BTCUSDT: 9 fundings from 2024-03-01T00:00:00Z to 2024-03-03T22:00:00Z, every 8h, every "
      "1h since 2024-03-03T08:00:00Z, 2 gaps",
      "  missing 4 fundings between 2024-03-01T08:00:00Z and 2024-03-03T00:00:00Z",
      "  missing 9 fundings between 2024-03-03T11:00:00Z and 2024-03-03T21:00:00Z"},
     {1, 9, 2, 13, 0, 2, 0}},
    // 20 hours in 8-hour steps: rounded down, at least one.
    {"HoleAtAnIntervalChange",
     {{"2024-03-01T00:00:00Z", 480, 3}, {"2024-03-02T12:00:00Z", 240, 3}},
     "2024-03-03T00:00:00Z",
     {"BTCUSDT: 6 fundings from 2024-03-01T00:00:00Z to 2024-03-02T20:00:00Z, every 8h, every "
      "4h since 2024-03-02T12:00:00Z, 1 gap",
      "  missing 1 funding between 2024-03-01T16:00:00Z and 2024-03-02T12:00:00Z"},
     {1, 6, 1, 1, 0, 1, 0}},
    // No interval before the hole: the one after it counts.
    {"HoleBeforeTheFirstInterval",
     {{"2024-03-01T00:00:00Z", 0, 1}, {"2024-03-01T20:00:00Z", 240, 3}},
     "2024-03-02T08:00:00Z",
     {"BTCUSDT: 4 fundings from 2024-03-01T00:00:00Z to 2024-03-02T04:00:00Z, every 4h, 1 gap",
      "  missing 4 fundings between 2024-03-01T00:00:00Z and 2024-03-01T20:00:00Z"},
     {1, 4, 1, 4, 0, 1, 0}},
    // No interval at all: 8-hour ones.
    {"NoRegularStep",
     {{"2024-03-01T00:00:00Z", 0, 1}, {"2024-03-02T00:00:00Z", 0, 1}},
     "2024-03-02T01:00:00Z",
     {"BTCUSDT: 2 fundings from 2024-03-01T00:00:00Z to 2024-03-02T00:00:00Z, no regular step, "
      "1 gap",
      "  missing 2 fundings between 2024-03-01T00:00:00Z and 2024-03-02T00:00:00Z"},
     {1, 2, 1, 2, 0, 1, 0}},
    // The 8-hour step is judged by the 4-hour one after the hole, and the
    // hole by the interval that judgement leaves in force.
    {"HoleAfterAMissingFunding",
     {{"2024-03-01T00:00:00Z", 240, 3},
      {"2024-03-01T16:00:00Z", 0, 1},
      {"2024-03-02T12:00:00Z", 240, 3}},
     "2024-03-03T00:00:00Z",
     {"BTCUSDT: 7 fundings from 2024-03-01T00:00:00Z to 2024-03-02T20:00:00Z, every 4h, 2 gaps",
      "  missing 1 funding between 2024-03-01T08:00:00Z and 2024-03-01T16:00:00Z",
      "  missing 4 fundings between 2024-03-01T16:00:00Z and 2024-03-02T12:00:00Z"},
     {1, 7, 2, 5, 0, 2, 0}},
    {"HoleAfterALengthenedInterval",
     {{"2024-03-01T00:00:00Z", 240, 3},
      {"2024-03-01T16:00:00Z", 0, 1},
      {"2024-03-02T12:00:00Z", 480, 3}},
     "2024-03-03T12:00:00Z",
     {"BTCUSDT: 7 fundings from 2024-03-01T00:00:00Z to 2024-03-03T04:00:00Z, every 4h, every "
      "8h since 2024-03-01T08:00:00Z, 1 gap",
      "  missing 1 funding between 2024-03-01T16:00:00Z and 2024-03-02T12:00:00Z"},
     {1, 7, 1, 1, 0, 1, 0}},
    // Irregular steps are listed in time order with the missing funding
    // found only once the step after them came.
    {"IrregularSteps",
     {{"2024-03-01T00:00:00Z", 480, 2},
      {"2024-03-01T11:00:00Z", 480, 2},
      {"2024-03-01T21:30:00Z", 480, 2},
      {"2024-03-02T05:30:20Z", 480, 2},
      {"2024-03-02T14:15:20Z", 0, 1}},
     "2024-03-02T16:00:00Z",
     {"BTCUSDT: 9 fundings from 2024-03-01T00:00:00Z to 2024-03-02T14:15:20Z, every 8h, "
      "complete",
      "  irregular step of 3h between 2024-03-01T08:00:00Z and 2024-03-01T11:00:00Z",
      "  irregular step of 2h30m between 2024-03-01T19:00:00Z and 2024-03-01T21:30:00Z",
      "  irregular step of 0m between 2024-03-02T05:30:00Z and 2024-03-02T05:30:20Z",
      "  irregular step of 45m between 2024-03-02T13:30:20Z and 2024-03-02T14:15:20Z"},
     {1, 9, 0, 0, 0, 0, 0}},
    {"IrregularStepBeforeTheStepThatShowsAMissingFunding",
     {{"2024-03-01T00:00:00Z", 240, 3},
      {"2024-03-01T16:00:00Z", 0, 1},
      {"2024-03-01T19:00:00Z", 240, 2}},
     "2024-03-02T00:00:00Z",
     {"BTCUSDT: 6 fundings from 2024-03-01T00:00:00Z to 2024-03-01T23:00:00Z, every 4h, 1 gap",
      "  missing 1 funding between 2024-03-01T08:00:00Z and 2024-03-01T16:00:00Z",
      "  irregular step of 3h between 2024-03-01T16:00:00Z and 2024-03-01T19:00:00Z"},
     {1, 6, 1, 1, 0, 1, 0}},
    // Steps round to the nearest minute, half a minute up.
    {"SecondsOffTheHour",
     {{"2024-03-01T00:00:00Z", 0, 1},
      {"2024-03-01T08:00:29Z", 0, 1},
      {"2024-03-01T16:00:00Z", 0, 1},
      {"2024-03-01T23:59:30Z", 0, 1},
      {"2024-03-02T07:58:59Z", 0, 1}},
     "2024-03-02T08:00:00Z",
     {"BTCUSDT: 5 fundings from 2024-03-01T00:00:00Z to 2024-03-02T07:58:59Z, every 8h, "
      "complete",
      "  irregular step of 7h59m between 2024-03-01T23:59:30Z and 2024-03-02T07:58:59Z"},
     {1, 5, 0, 0, 0, 0, 0}},
    // Exactly two days before the end is not stale yet.
    {"SingleRow",
     {{"2024-03-01T08:00:00Z", 0, 1}},
     "2024-03-03T08:00:00Z",
     {"BTCUSDT: 1 funding at 2024-03-01T08:00:00Z, complete"},
     {1, 1, 0, 0, 0, 0, 0}},
    {"SingleRowStale",
     {{"2024-03-01T08:00:00Z", 0, 1}},
     "2024-03-03T08:00:01Z",
     {"BTCUSDT: 1 funding at 2024-03-01T08:00:00Z, complete, stale"},
     {1, 1, 0, 0, 1, 0, 0}},
    {"StaleWithAGap",
     {{"2024-03-01T00:00:00Z", 480, 2}, {"2024-03-01T16:00:00Z", 960, 2}},
     "2024-03-04T08:00:01Z",
     {"BTCUSDT: 4 fundings from 2024-03-01T00:00:00Z to 2024-03-02T08:00:00Z, every 8h, 1 gap, "
      "stale",
      "  missing 1 funding between 2024-03-01T16:00:00Z and 2024-03-02T08:00:00Z"},
     {1, 4, 1, 1, 1, 1, 0}},
    // Whether staleness needs a person is what the run knows of the exchange.
    {"StaleCounted",
     {{"2024-03-01T08:00:00Z", 480, 2}},
     "2024-03-03T16:00:01Z",
     {"BTCUSDT: 2 fundings from 2024-03-01T08:00:00Z to 2024-03-01T16:00:00Z, every 8h, complete, "
      "stale"},
     {1, 2, 0, 0, 1, 0, 1},
     stale_judgement::counted},
    {"StaleNotTrading",
     {{"2024-03-01T08:00:00Z", 480, 2}},
     "2024-03-03T16:00:01Z",
     {"BTCUSDT: 2 fundings from 2024-03-01T08:00:00Z to 2024-03-01T16:00:00Z, every 8h, complete, "
      "stale, not trading"},
     {1, 2, 0, 0, 1, 0, 0},
     stale_judgement::not_trading},
    {"FreshWhateverTheExchangeSays",
     {{"2024-03-01T08:00:00Z", 480, 2}},
     "2024-03-03T16:00:00Z",
     {"BTCUSDT: 2 fundings from 2024-03-01T08:00:00Z to 2024-03-01T16:00:00Z, every 8h, complete"},
     {1, 2, 0, 0, 0, 0, 0},
     stale_judgement::counted},
    // With alert days, a gap counts while its later funding is at most that
    // long before the end; an older one is listed, marked, and summed.
    {"OldGapMarked",
     {{"2024-03-01T00:00:00Z", 480, 3},
      {"2024-03-02T08:00:00Z", 480, 3},
      {"2024-03-03T16:00:00Z", 480, 2}},
     "2024-03-04T08:00:01Z",
     {"BTCUSDT: 8 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, every 8h, 2 gaps",
      "  missing 1 funding between 2024-03-01T16:00:00Z and 2024-03-02T08:00:00Z (older than 2 "
      "days)",
      "  missing 1 funding between 2024-03-03T00:00:00Z and 2024-03-03T16:00:00Z"},
     {1, 8, 2, 2, 0, 1, 0},
     stale_judgement::counted,
     2},
    {"GapAtTheAlertBoundary",
     {{"2024-03-01T00:00:00Z", 480, 3},
      {"2024-03-02T08:00:00Z", 480, 3},
      {"2024-03-03T16:00:00Z", 480, 2}},
     "2024-03-04T08:00:00Z",
     {"BTCUSDT: 8 fundings from 2024-03-01T00:00:00Z to 2024-03-04T00:00:00Z, every 8h, 2 gaps",
      "  missing 1 funding between 2024-03-01T16:00:00Z and 2024-03-02T08:00:00Z",
      "  missing 1 funding between 2024-03-03T00:00:00Z and 2024-03-03T16:00:00Z"},
     {1, 8, 2, 2, 0, 2, 0},
     stale_judgement::counted,
     2},
    // A missing funding seen only by the step after it is aged all the same.
    {"OldDoubledStepMarked",
     {{"2024-03-01T00:00:00Z", 240, 3},
      {"2024-03-01T16:00:00Z", 240, 3},
      {"2024-03-10T00:00:00Z", 240, 2}},
     "2024-03-10T08:00:00Z",
     {"BTCUSDT: 8 fundings from 2024-03-01T00:00:00Z to 2024-03-10T04:00:00Z, every 4h, 2 gaps",
      "  missing 1 funding between 2024-03-01T08:00:00Z and 2024-03-01T16:00:00Z (older than 7 "
      "days)",
      "  missing 47 fundings between 2024-03-02T00:00:00Z and 2024-03-10T00:00:00Z"},
     {1, 8, 2, 48, 0, 1, 0},
     stale_judgement::counted,
     7},
};

class FundingAudit : public ::testing::TestWithParam<history_case> {};

TEST_P(FundingAudit, GivesTheLinesAndCounts) {
  const auto &c = GetParam();
  const auto result = audit(c);
  EXPECT_EQ(result.lines, c.lines);
  EXPECT_EQ(result.counts, c.counts);
}

INSTANTIATE_TEST_SUITE_P(Histories, FundingAudit, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FundingAudit, SummaryKeepsItsWordsWhateverTheCounts) {
  EXPECT_EQ(audit_summary_line({1, 1, 1, 1, 1, 0, 0}),
            "Audit: 1 symbols, 1 fundings, 1 gaps, 1 fundings missing, 1 stale");
  audit_counts totals{1, 10, 0, 0, 1, 0, 1};
  totals += {2, 15, 3, 13, 0, 2, 0};
  EXPECT_EQ(totals, (audit_counts{3, 25, 3, 13, 1, 2, 1}));
  EXPECT_EQ(audit_summary_line(totals),
            "Audit: 3 symbols, 25 fundings, 3 gaps, 13 fundings missing, 1 stale");
  // Backfills not completed are named only when there are some.
  totals += {0, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(audit_summary_line(totals), "Audit: 3 symbols, 25 fundings, 3 gaps, 13 fundings "
                                        "missing, 1 stale, 2 backfills not completed");
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
