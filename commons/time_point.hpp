#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zolvan::commons {

/// A UTC instant: signed 64-bit nanoseconds since the Unix epoch.
using time_point = std::chrono::system_clock::time_point;

/// Milliseconds since the epoch, truncated toward zero, as Binance and the
/// database count them.
inline std::int64_t to_milliseconds(time_point tp) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
}

inline time_point from_milliseconds(std::int64_t milliseconds) {
  return time_point(std::chrono::milliseconds(milliseconds));
}

/// "YYYY-MM-DDTHH:MM:SSZ" of the whole second (truncated toward zero), in UTC.
std::string time_point_to_gmt_timestamp(time_point tp);

} // namespace zolvan::commons
