/*
 * Turns stored funding rows into semicolon-separated export lines and picks the header that
 * matches them. One format value has to drive both header and lines, or their columns disagree. A
 * writer carries its last calendar date from call to call, so one instance can't be shared between
 * threads unguarded.
 */
#include "store/export_line.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include "commons/calendar.hpp"
#include "store/exact_rate.hpp"

namespace zolvan::fetcher {

namespace {

// Holds for values below 100 only: 7 gives "07".
void append_two_digits(std::string &out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

} // namespace

// Exact rates change a field's text, not the columns, so they don't affect the choice.
std::string_view export_header(const export_format &format) {
  return format.unified_symbols ? UNIFIED_EXPORT_HEADER : EXPORT_HEADER;
}

void export_line_writer::format(std::string &line, std::string_view symbol,
                                std::int64_t ts_milliseconds, double rate,
                                std::string_view interval_hours, std::string_view unified_symbol) {
  // Whole seconds, truncated toward zero like the stored milliseconds' division.
  const std::int64_t seconds = ts_milliseconds / 1000;
  // Flooring keeps the second of the day non-negative before 1970: -1000 ms is second -1, so day
  // -1 and second 86399, 23:59:59.
  const std::int64_t day = commons::floor_div(seconds, 86400);
  const auto second_of_day = static_cast<unsigned>(seconds - day * 86400);
  // The initial INT64_MIN is no reachable day, so the first call fills the cache.
  if (day != cached_day_) {
    const auto date = commons::civil_from_days(day);
    const auto end = fmt::format_to_n(cached_date_, sizeof cached_date_, "{:04}-{:02}-{:02}T",
                                      date.year, date.month, date.day);
    cached_date_length_ = end.size;
    cached_day_ = day;
  }

  // Cleared before the arguments are read, so none of them may view into `line`.
  line.clear();
  line.append(exchange_name_);
  line.push_back(';');
  line.append(symbol);
  line.push_back(';');
  line.append(cached_date_, cached_date_length_);
  append_two_digits(line, second_of_day / 3600);
  line.push_back(':');
  append_two_digits(line, second_of_day / 60 % 60);
  line.push_back(':');
  append_two_digits(line, second_of_day % 60);
  line.append("Z;");
  if (format_.exact_rates) {
    append_exact_rate(line, rate);
  } else {
    // fmt's fixed notation rounds exactly as C's "%f" (six decimals). Formatted
    // into a stack buffer with the format compiled in: this runs once per row.
    fmt::basic_memory_buffer<char, 64> rate_text;
    fmt::format_to(fmt::appender(rate_text), FMT_COMPILE("{:.6f}"), rate);
    line.append(rate_text.data(), rate_text.size());
  }
  line.push_back(';');
  line.append(interval_hours);
  line.push_back(';');
  // An empty symbol still gets its separator, keeping the field count equal to the header's.
  if (format_.unified_symbols) {
    line.append(unified_symbol);
    line.push_back(';');
  }
  line.push_back('\n');
}

} // namespace zolvan::fetcher
