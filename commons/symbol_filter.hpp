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

/// The SQL LIKE pattern with which the export selects a filter's symbols:
/// the filter between two "%", its own "%" and "_" left as wildcards.
std::string like_pattern(const std::string &filter);

} // namespace zolvan::fetcher
