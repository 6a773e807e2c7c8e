#pragma once

#include <set>
#include <string>
#include <string_view>

namespace zolvan::fetcher {

// The fetch's test and the export's pattern live together, as they select the
// same symbols but for LIKE's "%" and "_", which the export keeps as wildcards.

/// True when a filter occurs in `text` with the text's ASCII letters lowered
/// (filters arrive lower case from the command line); an empty filter matches
/// everything, an empty set nothing.
bool any_match_in_string(std::string_view text, const std::set<std::string> &filters);

/// True when `base`, a contract's base currency, is one of `coins` (lower
/// case, as the command line gives them) with its ASCII letters lowered:
/// exact, so "btc" is BTC's and not WBTC's.
bool is_one_of_coins(std::string_view base, const std::set<std::string> &coins);

/// The SQL LIKE pattern with which the export selects a filter's symbols:
/// the filter between two "%", its own "%" and "_" left as wildcards.
std::string like_pattern(const std::string &filter);

} // namespace zolvan::fetcher
