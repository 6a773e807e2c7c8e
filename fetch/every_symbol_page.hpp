#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commons/time_point.hpp"
#include "fetch/funding_row.hpp"

namespace zolvan::fetcher {

/// The symbols a page of every symbol's fundings is read for, each with the
/// time from which its rates are read: its rows before it count by their time
/// alone, as on a page of its own.
using wanted_symbols = std::map<std::string, commons::time_point, std::less<>>;

/// A row of a wanted symbol on a page of every symbol's fundings.
struct symbol_funding {
  std::string symbol;
  std::optional<funding_row> row; // none: the row could not be read

  bool operator==(const symbol_funding &) const = default;
};

/// A page of every symbol's fundings as read.
struct every_symbol_page {
  std::size_t size = 0; // rows of the answer, of any symbol
  /// The newest funding time read, of any symbol; none when no row's could be.
  std::optional<std::int64_t> newest_milliseconds;
  std::vector<symbol_funding> rows; // the wanted symbols', in the answer's order
  bool anonymous_row = false;       // a row whose symbol could not be read

  bool operator==(const every_symbol_page &) const = default;
};

/// How an API serves pages of the fundings of all its symbols at once,
/// ascending by time (Binance USD-M's funding rate without a symbol).
struct every_symbol_pages {
  /// Asks for the rows from `start_ms` to `end_ms`, both included, and reads
  /// the answer for `wanted`. Throws, as a symbol's page does, for an answer
  /// the venue refused or that cannot be read at all.
  std::function<every_symbol_page(std::int64_t start_ms, std::int64_t end_ms,
                                  const wanted_symbols &wanted)>
      page;
  std::size_t page_rows = 0;              // the most rows a page holds
  std::chrono::milliseconds page_pause{}; // after each page
};

} // namespace zolvan::fetcher
