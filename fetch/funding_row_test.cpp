// The time a funding is stored at: its milliseconds rounded to the second.

#include "fetch/funding_row.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

std::int64_t seconds_of(commons::time_point tp) {
  return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count();
}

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
    EXPECT_EQ(rounded.time_since_epoch() % std::chrono::seconds(1), std::chrono::seconds(0))
        << c.milliseconds;
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
