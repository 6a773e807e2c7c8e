#include "commons/symbol_filter.hpp"

#include <algorithm>
#include <cctype>

namespace zolvan::fetcher {

bool any_match_in_string(std::string_view text, const std::set<std::string> &filters) {
  const auto lowered_equal = [](char in_text, char in_filter) {
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(in_text))) ==
           static_cast<unsigned char>(in_filter);
  };
  return std::any_of(filters.begin(), filters.end(), [&](const std::string &filter) {
    return filter.empty() || std::search(text.begin(), text.end(), filter.begin(), filter.end(),
                                         lowered_equal) != text.end();
  });
}

std::string like_pattern(const std::string &filter) {
  return "%" + filter + "%";
}

} // namespace zolvan::fetcher
