#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commons/time_point.hpp"

namespace zolvan::dozozur {

/// Data types; 0 is no member (as the value of `exp`: no export asked for).
enum class op : std::uint8_t { fundings = 1 };

/// Exchanges; the database stores the number.
enum class exchange : std::uint8_t { binance = 1 };

// Members print as their numbers (the command line's transformer texts show
// them); an 8-bit enumeration would otherwise stream as a character.
std::ostream &operator<<(std::ostream &out, op value);
std::ostream &operator<<(std::ostream &out, exchange value);

extern const std::map<std::string, op> op_map;
extern const std::map<std::string, exchange> exchange_map;

// What the user asked for; written only by the command-line parser.
extern std::set<op> ops;
extern op exp;
extern std::string exp_path;
extern std::set<exchange> exchanges;
extern std::set<std::string> symbols;
extern commons::time_point period_start;
extern commons::time_point period_end;
extern std::filesystem::path path;

/// Lowers ASCII letters; every other byte is kept.
struct lowercase_parser_t {
  std::string operator()(std::string text) const;
};
inline constexpr lowercase_parser_t lowercase_parser{};

/// Makes the option callback that parses one date-time value into `tp`.
struct datetime_parser_t {
  std::function<bool(const std::vector<std::string> &)> operator()(commons::time_point &tp) const;
};
inline constexpr datetime_parser_t datetime_parser{};

} // namespace zolvan::dozozur
