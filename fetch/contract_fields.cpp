/*
 * Reads optional values out of one JSON element of a contract list and cuts pair names in two. A
 * field that does not fit becomes an empty optional, which split_pair accepts as its input and
 * passes on as two empty halves.
 */
#include "fetch/contract_fields.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "fetch/answer_reader.hpp"

namespace zolvan::fetcher {

std::optional<std::string> listed_text(const nlohmann::json &element, const char *name) {
  const auto *text = string_member(element, name);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

std::optional<double> listed_hours(const nlohmann::json &element, const char *name,
                                   double units_per_hour) {
  if (!element.is_object()) return std::nullopt;
  const auto member = element.find(name);
  if (member == element.end()) return std::nullopt;
  std::optional<double> value;
  if (member->is_number()) value = member->get<double>();
  if (member->is_string()) value = decimal_number(member->get_ref<const std::string &>());
  // NaN is not <= 0, so it needs the finiteness test to be turned away.
  if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
  // For example, 480 with 60 units per hour gives 8 hours.
  return *value / units_per_hour;
}

std::pair<std::optional<std::string>, std::optional<std::string>>
split_pair(const std::optional<std::string> &pair, char separator) {
  if (!pair) return {};
  const auto at = pair->find(separator);
  // "BTC-" fails because 3 + 1 is its size, "BTC-USD-SWAP" because of its second separator.
  if (at == std::string::npos || at == 0 || at + 1 == pair->size() ||
      pair->find(separator, at + 1) != std::string::npos)
    return {};
  return {pair->substr(0, at), pair->substr(at + 1)};
}

} // namespace zolvan::fetcher
