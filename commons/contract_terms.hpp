#pragma once

#include <optional>
#include <string>

namespace zolvan::commons {

/// What a venue's contract list says of one contract, as the store keeps it
/// in its table "contracts". Every text is the venue's own, case included;
/// nothing where the list does not say it.
struct contract_terms {
  bool perpetual = false;
  std::optional<std::string> base;
  std::optional<std::string> quote;
  std::optional<std::string> settle;
  /// "linear" or "inverse".
  std::optional<std::string> kind;
  /// The funding interval the list gives now.
  std::optional<double> listed_interval_hours;
  /// The venue's word for its state ("TRADING", "live", "Trading", ...).
  std::optional<std::string> status;

  bool operator==(const contract_terms &) const = default;
};

} // namespace zolvan::commons
