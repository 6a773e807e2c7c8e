/*
 * Works out, independently of the tool, the rows its store should hold and the export text that
 * follows from them. Expected rows start from the history the mock reports, pass through the
 * store's rounding and the window's bounds, and can then be merged, sorted and printed. The time
 * helpers supply the funding times and UTC texts that tests build their windows from.
 */
#include "support/expected_rows.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "support/mock_exchange.hpp"
#include "support/mock_venues.hpp"

namespace zolvan::testing {

std::ostream &operator<<(std::ostream &out, const stored_funding &row) {
  return out << '{' << row.exchange << ", " << row.symbol << ", " << row.ts << ", " << row.rate
             << '}';
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t latest_funding_boundary() {
  // Integer division drops the part of an interval already begun: 100,000,000 / 28,800,000 is 3,
  // giving 86,400,000.
  return now_ms() / FUNDING_INTERVAL_MS * FUNDING_INTERVAL_MS;
}

std::int64_t first_of_latest(std::size_t count) {
  // `count` must be at least 1; 3 gives the boundary less two intervals, since the boundary itself
  // is counted.
  return latest_funding_boundary() - static_cast<std::int64_t>(count - 1) * FUNDING_INTERVAL_MS;
}

std::string utc_text(std::int64_t milliseconds) {
  const std::time_t seconds = milliseconds / 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

std::int64_t utc_milliseconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm utc{};
  // `tm` counts years from 1900 and months from 0; `timegm` then ignores the machine's time zone.
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&utc)) * 1000;
}

std::int64_t stored_time(std::int64_t milliseconds) {
  // 1500 becomes 1.5 and is stored as 2000; 2500 becomes 2.5 and is stored as 2000 too.
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(milliseconds) / 1000)) * 1000;
}

std::vector<stored_funding> expected_fundings(const mock_exchange &mock, const std::string &api,
                                              const std::string &symbol, std::int64_t from_ms,
                                              std::int64_t until_ms) {
  const int exchange = exchange_number(mock.apis().at(api));
  std::vector<stored_funding> rows;
  // Held in a variable because the loop runs over a reference into this map.
  const auto history = mock.history(api);
  for (const auto &row : history.at(symbol)) {
    const auto time = stored_time(row.funding_time);
    // The end is compared with the unrounded time, the start with the rounded one: a row at 1600
    // passes a start of 2000.
    if (row.funding_time <= until_ms && time >= from_ms)
      rows.push_back({exchange, symbol, time, std::strtod(row.funding_rate.c_str(), nullptr)});
  }
  return rows;
}

std::int64_t first_page_start(const mock_exchange &mock, const std::string &api,
                              const std::string &symbol) {
  const auto history = mock.history(api).at(symbol);
  // Needs at least PAGE_ROWS rows: 2500 give index 1500, while fewer wrap the unsigned difference
  // and `at` throws.
  return history.at(history.size() - PAGE_ROWS).funding_time;
}

std::vector<stored_funding> first_page(const mock_exchange &mock, const std::string &api,
                                       const std::string &symbol) {
  return expected_fundings(mock, api, symbol, first_page_start(mock, api, symbol));
}

std::vector<stored_funding>
concatenated_sorted(const std::vector<std::vector<stored_funding>> &parts) {
  std::vector<stored_funding> all;
  for (const auto &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return all;
}

std::string export_line(const stored_funding &row) {
  // Large rates need long texts: "%f" writes every digit before the point.
  const int length = std::snprintf(nullptr, 0, "%f", row.rate);
  // `length` leaves out the terminator `snprintf` writes: 0.0001 prints as 8 characters, needs 9
  // bytes, and loses the last again below.
  std::string rate(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(rate.data(), rate.size(), "%f", row.rate);
  rate.pop_back();
  return venue_name(row.exchange) + ";" + row.symbol + ";" + utc_text(row.ts) + ";" + rate +
         ";8;\n";
}

std::string export_text(const std::vector<stored_funding> &rows) {
  std::string text = EXPORT_HEADER;
  for (const auto &row : rows)
    text += export_line(row);
  return text;
}

} // namespace zolvan::testing
