// Reading the period bounds: which texts give which instant, and which fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dozozur/command_line.hpp"
#include "dozozur/datetime.hpp"

namespace {
namespace TEST_FILE_ID {

using zolvan::commons::time_point;

constexpr std::int64_t NEW_YEAR_2024 = 1704067200; // 2024-01-01T00:00:00Z

struct datetime_case {
  const char *text;
  std::optional<std::int64_t> seconds; // nothing: the text must be refused
};

const std::vector<datetime_case> DATETIME_CASES = {
    // The zone name is read and ignored: every value is taken as UTC.
    {"2024-01-01T00:00:00Z", NEW_YEAR_2024},
    {"2024-01-01T00:00:00UTC", NEW_YEAR_2024},
    {"2024-01-01T00:00:00EST", NEW_YEAR_2024},
    {"2024-01-01T00:00:00+03", NEW_YEAR_2024},
    {"2024-01-01T00:00:00-05", NEW_YEAR_2024},
    {"2024-01-01T00:00:00Europe/Berlin", NEW_YEAR_2024},
    {"2024-01-01T00:00:00America/Argentina/Buenos_Aires", NEW_YEAR_2024},
    {"2024-01-01T00:00:00America/Port-au-Prince", NEW_YEAR_2024},
    {"2024-01-01T00:00:00Etc/GMT+3", NEW_YEAR_2024},
    {"2024-01-01T00:00:00z", NEW_YEAR_2024},
    // Nothing after the zone name is looked at.
    {"2024-01-01T00:00:00Z.500", NEW_YEAR_2024},
    {"2024-01-01T00:00:00Z and more", NEW_YEAR_2024},
    // A third digit of the seconds is a zone character, so it starts the zone name.
    {"2024-01-01T00:00:000Z", NEW_YEAR_2024},

    {"2024-01-02T03:04:05Z", 1704164645},
    {"2024-1-2T3:4:5Z", 1704164645},
    {"2024-12-31T23:59:59Z", 1735689599},
    {"1970-1-1T0:0:0Z", 0},
    {"1969-12-31T23:59:59Z", -1},
    {"1900-01-01T00:00:00Z", -2208988800},

    // The edges of a 64-bit nanosecond count.
    {"1677-09-21T00:12:44Z", -9223372036},
    {"1677-09-21T00:12:43Z", std::nullopt},
    {"2262-04-11T23:47:16Z", 9223372036},
    {"2262-04-11T23:47:17Z", std::nullopt},

    {"2000-02-29T00:00:00Z", 951782400},
    {"2024-02-29T00:00:00Z", 1709164800},
    {"1900-02-29T00:00:00Z", std::nullopt},
    {"2023-02-29T00:00:00Z", std::nullopt},
    {"2024-02-30T00:00:00Z", std::nullopt},
    {"2024-04-31T00:00:00Z", std::nullopt},
    {"2024-00-01T00:00:00Z", std::nullopt},
    {"2024-13-01T00:00:00Z", std::nullopt},
    {"2024-01-00T00:00:00Z", std::nullopt},
    {"2024-01-32T00:00:00Z", std::nullopt},
    {"2024-01-01T24:00:00Z", std::nullopt},
    {"2024-01-01T00:60:00Z", std::nullopt},
    {"2024-01-01T00:00:60Z", std::nullopt},

    {"2024-01-01T00:00:00.500Z", std::nullopt},
    {"2024-01-01T00:00:00", std::nullopt},
    {"2024-01-01T00:00:00 Z", std::nullopt},
    {"2024-01-01", std::nullopt},
    {"", std::nullopt},
    {"20240-01-01T00:00:00Z", std::nullopt},
    {"2024-001-01T00:00:00Z", std::nullopt},
    {"2024-01-001T00:00:00Z", std::nullopt},
    {"2024-01-01T000:00:00Z", std::nullopt},
    {"2024-01-01T00:000:00Z", std::nullopt},
    {"2024/01/01T00:00:00Z", std::nullopt},
    {"2024-01-01 00:00:00Z", std::nullopt},
    {"+2024-01-01T00:00:00Z", std::nullopt},
};

std::optional<std::int64_t> seconds_of(const std::optional<time_point> &tp) {
  if (!tp) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(tp->time_since_epoch()).count();
}

TEST(ParseDatetime, ReadsWholeSecondsAsUtc) {
  for (const auto &c : DATETIME_CASES) {
    SCOPED_TRACE(c.text);
    const auto parsed = zolvan::dozozur::parse_datetime(c.text);
    EXPECT_EQ(seconds_of(parsed), c.seconds);
    if (parsed) {
      EXPECT_EQ(parsed->time_since_epoch().count() % 1'000'000'000, 0);
    }
  }
}

struct callback_case {
  std::vector<std::string> values;
  bool stored;
};

TEST(DatetimeParser, StoresTheFirstValueOrLeavesTheTimePoint) {
  const time_point untouched{std::chrono::seconds(42)};
  const std::vector<callback_case> cases = {
      {{"2024-01-01T00:00:00Z"}, true},
      {{"2024-01-01T00:00:00Z", "not a date"}, true},
      {{}, false},
      {{""}, false},
      {{"", "2024-01-01T00:00:00Z"}, false},
      {{"not a date"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    time_point tp = untouched;
    const auto callback = zolvan::dozozur::datetime_parser(tp);
    EXPECT_EQ(callback(c.values), c.stored);
    const auto expected = c.stored ? time_point(std::chrono::seconds(NEW_YEAR_2024)) : untouched;
    EXPECT_EQ(tp.time_since_epoch().count(), expected.time_since_epoch().count());
  }
}

} // namespace TEST_FILE_ID
} // namespace
