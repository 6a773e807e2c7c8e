#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace zolvan::testing {

/// A row of the "fundings" table.
struct stored_funding {
  int exchange;
  std::string symbol;
  std::int64_t ts; // milliseconds
  double rate;

  auto operator<=>(const stored_funding &) const = default;
};

std::ostream &operator<<(std::ostream &out, const stored_funding &row);

/// Every row of the database at `path`, by exchange, symbol and time.
std::vector<stored_funding> stored_fundings(const std::filesystem::path &path);

} // namespace zolvan::testing
