#pragma once

#include <set>
#include <string>

namespace zolvan::commons {

/// The items in set order, separated by ", " (nothing for an empty set), as
/// the log lines list symbols.
inline std::string join(const std::set<std::string> &items) {
  std::string joined;
  for (const auto &item : items) {
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  return joined;
}

} // namespace zolvan::commons
