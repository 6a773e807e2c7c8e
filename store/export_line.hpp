#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolvan::fetcher {

inline constexpr std::string_view EXPORT_HEADER =
    "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;\n";

/// Formats export lines "EXCHANGE;SYMBOL;YYYY-MM-DDTHH:MM:SSZ;RATE;HOURS;"
/// with the rate as C's "%f". Remembers the last calendar day, since
/// consecutive rows mostly share it.
class export_line_writer {
public:
  /// Lines of the exchange named `exchange_name`, which must outlive the writer.
  explicit export_line_writer(std::string_view exchange_name) : exchange_name_(exchange_name) {}

  /// Replaces `line` with the line (line feed included) of one stored row
  /// whose interval field is `interval_hours`.
  void format(std::string &line, std::string_view symbol, std::int64_t ts_milliseconds, double rate,
              std::string_view interval_hours = "8");

private:
  std::string_view exchange_name_;
  std::int64_t cached_day_ = INT64_MIN;
  char cached_date_[16] = {};
  std::size_t cached_date_length_ = 0;
};

} // namespace zolvan::fetcher
