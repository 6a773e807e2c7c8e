/*
 * Swaps each console timestamp for a fixed placeholder, wherever it stands in the text.
 */
#include "support/log_pattern.hpp"

#include <regex>

namespace zolvan::testing {

std::string mask_timestamps(const std::string &output) {
  static const std::regex timestamp(R"(\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d)");
  return std::regex_replace(output, timestamp, TIMESTAMP);
}

} // namespace zolvan::testing
