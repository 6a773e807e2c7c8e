#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commons/enumerations.hpp"
#include "commons/time_point.hpp"
#include "venues/venue_table.hpp"

namespace CLI {
class App;
}

namespace zolvan::dozozur {

// What the user asked for; written only by the command-line parser.
extern std::set<op> ops;
extern op exp;
extern std::string exp_path;
extern bool exp_measured_intervals;
extern bool exp_unified_symbols;
extern bool exp_exact_rates;
extern op aud;
extern int alert_days; // 0: not given
extern std::set<exchange> exchanges;
extern std::set<std::string> symbols;
extern std::set<std::string> coins; // lower case
extern commons::time_point period_start;
extern commons::time_point period_end;
extern bool backfill_new;
extern bool bulk_update;
extern std::filesystem::path path;
extern int lock_wait; // seconds

/// Command-line names of the data types, lower case.
extern const std::map<std::string, op> op_map;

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

/// Registers the tool's options, in help order, on `app`: the version flag,
/// then options of which all but the hosts write the option globals; each
/// venue's host options write into its entry of `hosts`, which must hold
/// every venue's. The help's footer names NO_COLOR.
void add_options(CLI::App &app, fetcher::venue_hosts &hosts);

} // namespace zolvan::dozozur
