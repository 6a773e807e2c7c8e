#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>

namespace zolvan::testing {

/// Binance funds every eight hours, on whole multiples of eight hours.
inline constexpr std::int64_t FUNDING_INTERVAL_MS = 8 * 3'600'000;

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// The latest funding time not after now.
inline std::int64_t latest_funding_boundary() {
  return now_ms() / FUNDING_INTERVAL_MS * FUNDING_INTERVAL_MS;
}

/// "YYYY-MM-DDTHH:MM:SSZ" of the second that holds `milliseconds` (not before
/// the epoch), as the command line takes it and the log shows it.
inline std::string utc_text(std::int64_t milliseconds) {
  const std::time_t seconds = milliseconds / 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

/// A funding time as the store keeps it: the nearest whole second, ties to
/// the even one (the floating-point environment's default rounding).
inline std::int64_t stored_time(std::int64_t milliseconds) {
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(milliseconds) / 1000)) * 1000;
}

} // namespace zolvan::testing
