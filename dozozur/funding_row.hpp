#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json_fwd.hpp>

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

/// Milliseconds rounded to the nearest whole second, ties to the even second.
commons::time_point round_to_second(std::int64_t milliseconds);

/// "fundingTime" of a row, which must be a number, as whole milliseconds
/// (a fraction truncated toward zero); a value the time point cannot hold
/// throws std::out_of_range.
std::int64_t funding_time_milliseconds(const nlohmann::json &row);

/// "fundingRate" of a row, which must be a string holding a decimal number at
/// its start; throws "stod" errors for text without a number or out of range.
double funding_rate(const nlohmann::json &row);

} // namespace zolvan::fetcher
