/*
 * Tests symbols and base currencies against lower-case filters, lowering only the text, and builds
 * the export's LIKE pattern.
 */
#include "commons/symbol_filter.hpp"

#include <algorithm>
#include <cctype>

namespace zolvan::fetcher {

bool any_match_in_string(std::string_view text, const std::set<std::string> &filters) {
  const auto lowered_equal = [](char in_text, char in_filter) {
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(in_text))) ==
           static_cast<unsigned char>(in_filter);
  };
  return std::any_of(filters.begin(), filters.end(), [&](const std::string &filter) {
    // For an empty text std::search returns end() even when the filter is empty, so the empty
    // filter is tested apart.
    return filter.empty() || std::search(text.begin(), text.end(), filter.begin(), filter.end(),
                                         lowered_equal) != text.end();
  });
}

bool is_one_of_coins(std::string_view base, const std::set<std::string> &coins) {
  std::string lowered(base);
  // The C locale's, as the command line lowers the coins.
  for (auto &c : lowered)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return coins.contains(lowered);
}

std::string like_pattern(const std::string &filter) {
  return "%" + filter + "%";
}

} // namespace zolvan::fetcher
