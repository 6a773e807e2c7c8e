// Reading one funding row: time rounding, time and rate conversion.

#include "dozozur/funding_row.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zolvan::fetcher {
namespace {

using nlohmann::json;

/// The message of the `Error` that `call` throws; fails the test, and gives
/// "", when it throws nothing. Any other exception escapes and fails it too.
template <class Error, class Call> std::string thrown_message(Call call) {
  try {
    call();
  } catch (const Error &e) {
    return e.what();
  }
  // ADD_FAILURE records the failure without leaving the function, as FAIL cannot be used where a
  // value is returned. The "" then fails the caller's comparison too, since no expected message is
  // empty.
  ADD_FAILURE() << "nothing thrown";
  return "";
}

// duration_cast truncates toward zero, so a time point 4 ms past a second gives the same count as
// the second itself.
std::int64_t seconds_of(commons::time_point tp) {
  return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count();
}

// Each rule of thumb that could replace the rounding fails some row: adding 500 and dividing would
// take 2'500 to 3 instead of 2, and rounding down would take -1'004 to -2 instead of -1. Ties
// below zero go to the even second as well, so -500 gives 0 and -1'500 gives -2.
TEST(RoundToSecond, NearestSecondTiesToEven) {
  const struct {
    std::int64_t milliseconds;
    std::int64_t seconds;
  } cases[] = {
      {0, 0},
      {1'700'000'000'004, 1'700'000'000}, // a few ms of exchange jitter
      {1'700'000'000'499, 1'700'000'000},
      {1'700'000'000'501, 1'700'000'001},
      {1'700'000'000'500, 1'700'000'000}, // tie past an even second: stays
      {1'700'000'001'500, 1'700'000'002}, // tie past an odd second: to the even one
      {500, 0},
      {1'500, 2},
      {2'500, 2},
      {999, 1},
      {-4, 0},
      {-499, 0},
      {-500, 0},
      {-501, -1},
      {-1'000, -1},
      {-1'004, -1},
      {-1'500, -2},
      {-2'500, -2},
      {-2'501, -3},
  };
  for (const auto &c : cases) {
    const auto rounded = round_to_second(c.milliseconds);
    EXPECT_EQ(seconds_of(rounded), c.seconds) << c.milliseconds;
    // Needed beside the count, which drops fractions: a result left at 1'700'000'000'004 ms would
    // pass the first check, but leaves 4 ms here.
    EXPECT_EQ(rounded.time_since_epoch() % std::chrono::seconds(1), std::chrono::seconds(0))
        << c.milliseconds;
  }
}

// Truncation is toward zero, so -1.9 gives -1 where rounding down would give -2. The literals make
// signed JSON integers and the parsed row an unsigned one, so both kinds are read.
TEST(FundingTimeMilliseconds, ReadsNumbersTruncatingFractions) {
  const struct {
    json row;
    std::int64_t milliseconds;
  } cases[] = {
      {{{"fundingTime", 1'700'000'000'004}}, 1'700'000'000'004},
      {{{"fundingTime", -5}}, -5},
      {{{"fundingTime", 0}}, 0},
      {{{"fundingTime", 1'700'000'000'004.9}}, 1'700'000'000'004},
      {{{"fundingTime", -1.9}}, -1},
      {{{"fundingTime", 0.5}}, 0},
      // Year 2255: far, but a time point still holds it.
      {{{"fundingTime", 9'000'000'000'000}}, 9'000'000'000'000},
      {json::parse(R"({"fundingTime": 1700000000004})"), 1'700'000'000'004},
  };
  for (const auto &c : cases)
    EXPECT_EQ(funding_time_milliseconds(c.row), c.milliseconds) << c.row.dump();
}

TEST(FundingTimeMilliseconds, RejectsWhatIsNotATimeWithTheLibrarysMessage) {
  const struct {
    json row;
    const char *message;
  } cases[] = {
      // The library would read a boolean as 0 or 1.
      {{{"fundingTime", true}},
       "[json.exception.type_error.302] type must be number, but is boolean"},
      {{{"fundingTime", "1700000000000"}},
       "[json.exception.type_error.302] type must be number, but is string"},
      {{{"fundingTime", nullptr}},
       "[json.exception.type_error.302] type must be number, but is null"},
      {{{"fundingTime", json::array({1})}},
       "[json.exception.type_error.302] type must be number, but is array"},
      {{{"fundingRate", "0.0001"}},
       "[json.exception.out_of_range.403] key 'fundingTime' not found"},
      {json::array({1'700'000'000'000, "0.0001"}),
       "[json.exception.type_error.304] cannot use at() with array"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.row.dump());
    // json::exception is the base of the library's type and range errors, so one call serves both
    // kinds; the number in the message tells them apart.
    EXPECT_EQ(thrown_message<json::exception>([&] { funding_time_milliseconds(c.row); }),
              c.message);
  }
}

// A 64-bit nanosecond count ends near 9'223'372'036'854 ms. The parsed value is 2^64 - 1, which a
// plain cast to a signed 64-bit integer would turn into -1, a time that is accepted.
TEST(FundingTimeMilliseconds, RejectsTimesATimePointCannotHold) {
  const json too_far[] = {
      1e300,
      -1e300,
      9.3e15,
      json::parse("18446744073709551615"),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max() / 1000, // in ms: past the nanosecond range
  };
  // std::out_of_range is unrelated to the JSON library's own out_of_range, so a missing key could
  // not satisfy this check.
  for (const auto &time : too_far)
    EXPECT_THROW(funding_time_milliseconds({{"fundingTime", time}}), std::out_of_range)
        << time.dump();
}

TEST(FundingRate, ConvertsTheDecimalTextAtItsStart) {
  const struct {
    const char *text;
    double rate;
  } cases[] = {
      {"0.00010000", 0.0001}, {"-0.00030000", -0.0003},
      {"1e-5x", 0.00001}, // what follows the number is ignored
      {" 0.1", 0.1},      // leading white space is skipped
      {"\t\n-2.5", -2.5},     {"0", 0.0},
      {"3.75%", 3.75},
  };
  // Exact equality of doubles holds because the text and the literal round to the same nearest
  // value.
  for (const auto &c : cases)
    EXPECT_EQ(funding_rate({{"fundingRate", c.text}}), c.rate) << c.text;
}

TEST(FundingRate, RejectsTextWithoutANumberOrOutOfRange) {
  for (const char *text : {"", "abc", " ", "x0.1", "."}) {
    // The quotes keep the empty text and the single space visible in a failure.
    SCOPED_TRACE(std::string("'") + text + "'");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] {
                funding_rate({{"fundingRate", text}});
              }),
              "stod");
  }
  // The last text is too small rather than too large: 1e-400 lies below the smallest double, and
  // is refused instead of being read as 0.
  for (const char *text : {"1e999", "-1e999", "1e-400"}) {
    SCOPED_TRACE(std::string("'") + text + "'");
    EXPECT_EQ(thrown_message<std::out_of_range>([&] {
                funding_rate({{"fundingRate", text}});
              }),
              "stod");
  }
}

// A rate must be a JSON string, so even the usable number 0.0001 is refused. The last row is
// itself a string, not an object holding one, and fails at the key lookup before the value's type
// matters.
TEST(FundingRate, RejectsWhatIsNotAStringWithTheLibrarysMessage) {
  const struct {
    json row;
    const char *message;
  } cases[] = {
      {{{"fundingRate", 0.0001}},
       "[json.exception.type_error.302] type must be string, but is number"},
      {{{"fundingRate", false}},
       "[json.exception.type_error.302] type must be string, but is boolean"},
      {{{"fundingRate", nullptr}},
       "[json.exception.type_error.302] type must be string, but is null"},
      {{{"fundingTime", 1}}, "[json.exception.out_of_range.403] key 'fundingRate' not found"},
      {json("0.0001"), "[json.exception.type_error.304] cannot use at() with string"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.row.dump());
    EXPECT_EQ(thrown_message<json::exception>([&] { funding_rate(c.row); }), c.message);
  }
}

} // namespace
} // namespace zolvan::fetcher
