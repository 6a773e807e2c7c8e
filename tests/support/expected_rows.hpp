#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace zolvan::testing {

class mock_exchange;

/// A row of the "fundings" table.
struct stored_funding {
  int exchange;
  std::string symbol;
  std::int64_t ts; // milliseconds
  double rate;

  auto operator<=>(const stored_funding &) const = default;
};

std::ostream &operator<<(std::ostream &out, const stored_funding &row);

inline constexpr std::int64_t HOUR_MS = 3'600'000;

/// Binance funds every eight hours, on whole multiples of eight hours.
inline constexpr std::int64_t FUNDING_INTERVAL_MS = 8 * HOUR_MS;

/// The most rows the tool asks for in one page.
inline constexpr std::size_t PAGE_ROWS = 1000;

std::int64_t now_ms();

/// The latest funding time not after now.
std::int64_t latest_funding_boundary();

/// The first of `count` funding times that end at the latest boundary.
std::int64_t first_of_latest(std::size_t count);

/// "YYYY-MM-DDTHH:MM:SSZ" of the second `milliseconds / 1000` (truncated
/// toward zero), as the command line takes it and the log and export show it.
std::string utc_text(std::int64_t milliseconds);

/// Milliseconds since the epoch of a UTC calendar time.
std::int64_t utc_milliseconds(int year, int month, int day, int hour, int minute = 0,
                              int second = 0);

/// A funding time as the store keeps it: the nearest whole second, ties to
/// the even one (the floating-point environment's default rounding).
std::int64_t stored_time(std::int64_t milliseconds);

/// The rows the store should hold for `symbol` of the mock's `api` after a
/// fetch of the window [from_ms, until_ms]: the exchange answers rows up to
/// the end time as they are, the store keeps those whose rounded time is not
/// before the start, with the rate the text reads as.
std::vector<stored_funding>
expected_fundings(const mock_exchange &mock, const std::string &api, const std::string &symbol,
                  std::int64_t from_ms,
                  std::int64_t until_ms = std::numeric_limits<std::int64_t>::max());

/// The funding time of the oldest row of the first page of `symbol`: its
/// latest PAGE_ROWS rows.
std::int64_t first_page_start(const mock_exchange &mock, const std::string &api,
                              const std::string &symbol);

/// The rows of that first page, as the store should hold them.
std::vector<stored_funding> first_page(const mock_exchange &mock, const std::string &api,
                                       const std::string &symbol);

/// The parts in one list, in the store's order.
std::vector<stored_funding>
concatenated_sorted(const std::vector<std::vector<stored_funding>> &parts);

inline const std::string EXPORT_HEADER =
    "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;\n";

/// The export file's line of a row, written the plain way: its UTC second
/// and printf's "%f" of its rate.
std::string export_line(const stored_funding &row);

/// The export file of `rows`, in their order, under the header.
std::string export_text(const std::vector<stored_funding> &rows);

} // namespace zolvan::testing
