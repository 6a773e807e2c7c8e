#pragma once

#include <cstdint>
#include <iosfwd>

namespace zolvan::dozozur {

/// Data types; 0 is no member (as the value of `exp` or `aud`: no export or
/// audit asked for).
enum class op : std::uint8_t { fundings = 1 };

/// Exchanges; the database stores the number, so a member's number never
/// changes. Each is a row of the venue table (venues/venue_table.hpp), which
/// gives its name.
enum class exchange : std::uint8_t {
  binance = 1,
  okx = 2,
  bybit = 3,
  hyperliquid = 4,
  bitget = 5,
  gate = 6,
};

// Members print as their numbers (the command line's transformer texts show
// them); an 8-bit enumeration would otherwise stream as a character.
std::ostream &operator<<(std::ostream &out, op value);
std::ostream &operator<<(std::ostream &out, exchange value);

} // namespace zolvan::dozozur
