#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolvan::dozozur {

/// Data types; 0 is no member (as the value of `exp` or `aud`: no export or
/// audit asked for).
enum class op : std::uint8_t { fundings = 1 };

/// Exchanges; the database stores the number, so a member's number never
/// changes. Their order is the order a run takes them in.
enum class exchange : std::uint8_t { binance = 1, okx = 2, bybit = 3 };

// Members print as their numbers (the command line's transformer texts show
// them); an 8-bit enumeration would otherwise stream as a character.
std::ostream &operator<<(std::ostream &out, op value);
std::ostream &operator<<(std::ostream &out, exchange value);

/// The exchange's command-line name, as logs and exports name it.
std::string_view exchange_name(exchange value);

/// Command-line names, lower case; the exchanges in their numbers' order, as
/// the help lists them.
extern const std::map<std::string, op> op_map;
extern const std::vector<std::pair<std::string, exchange>> exchange_map;

} // namespace zolvan::dozozur
