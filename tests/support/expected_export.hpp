#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/funding_clock.hpp"
#include "support/stored_fundings.hpp"

namespace zolvan::testing {

inline constexpr const char *EXPORT_HEADER =
    "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;\n";

/// The export file's line of a stored row.
inline std::string export_line(const stored_funding &row) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%f", row.rate);
  return "binance;" + row.symbol + ";" + utc_text(row.ts) + ";" + rate + ";8;\n";
}

/// The export file of `rows`, in their order, under the header.
inline std::string export_text(const std::vector<stored_funding> &rows) {
  std::string text = EXPORT_HEADER;
  for (const auto &row : rows)
    text += export_line(row);
  return text;
}

} // namespace zolvan::testing
