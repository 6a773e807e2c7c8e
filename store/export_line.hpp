#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolvan::fetcher {

inline constexpr std::string_view EXPORT_HEADER =
    "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;\n";
inline constexpr std::string_view UNIFIED_EXPORT_HEADER =
    "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;unified_symbol;\n";

/// What an export's lines hold beyond the five fields every export has.
struct export_format {
  /// A sixth field, the contract's BASE/QUOTE:SETTLE.
  bool unified_symbols = false;
  /// Each rate as stored (see append_exact_rate) instead of six decimals.
  bool exact_rates = false;
};

/// The header line (line feed included) of an export in `format`.
std::string_view export_header(const export_format &format);

/// Formats export lines "EXCHANGE;SYMBOL;YYYY-MM-DDTHH:MM:SSZ;RATE;HOURS;"
/// with the rate as C's "%f", or exact, and a sixth field "UNIFIED;" as the
/// format asks. Remembers the last calendar day, since consecutive rows
/// mostly share it.
class export_line_writer {
public:
  /// Lines of the exchange named `exchange_name`, which must outlive the writer.
  explicit export_line_writer(std::string_view exchange_name, export_format format = {})
      : exchange_name_(exchange_name), format_(format) {}

  /// Replaces `line` with the line (line feed included) of one stored row
  /// whose interval field is `interval_hours` and whose unified symbol, the
  /// sixth field where the format has it, is `unified_symbol`.
  void format(std::string &line, std::string_view symbol, std::int64_t ts_milliseconds, double rate,
              std::string_view interval_hours = "8", std::string_view unified_symbol = {});

private:
  std::string_view exchange_name_;
  export_format format_;
  std::int64_t cached_day_ = INT64_MIN;
  char cached_date_[16] = {};
  std::size_t cached_date_length_ = 0;
};

} // namespace zolvan::fetcher
