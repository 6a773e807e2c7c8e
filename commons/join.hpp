#pragma once

#include <set>
#include <string>

namespace zolvan::commons {

/// The items in set order, separated by ", " (nothing for an empty set), as
/// the log lines list symbols; an empty item keeps its separator.
inline std::string join(const std::set<std::string> &items) {
  std::string joined;
  const char *separator = "";
  for (const auto &item : items) {
    joined += separator;
    joined += item;
    separator = ", ";
  }
  return joined;
}

} // namespace zolvan::commons
