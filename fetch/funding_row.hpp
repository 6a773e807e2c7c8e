#pragma once

#include <cstdint>
#include <limits>

#include "commons/time_point.hpp"

namespace zolvan::fetcher {

/// The largest magnitude in milliseconds that a nanosecond time point holds,
/// rounded up to the next second included.
inline constexpr std::int64_t MAX_FUNDING_MILLISECONDS =
    std::numeric_limits<std::int64_t>::max() / 1'000'000 - 1000;

/// One funding of any venue as read from its answer: the settlement time in
/// whole milliseconds, and the rate paid.
struct funding_row {
  std::int64_t milliseconds = 0;
  double rate = 0;
  bool operator==(const funding_row &) const = default;
};

/// Milliseconds rounded to the nearest whole second, ties to the even second:
/// the time a funding is stored at.
commons::time_point round_to_second(std::int64_t milliseconds);

} // namespace zolvan::fetcher
