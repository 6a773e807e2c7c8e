#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

// The fields of a contract list that only the table "contracts" keeps: read
// leniently, since what fails a list is what failed it before they were
// read. A missing, empty or odd-typed field is nothing.
namespace zolvan::fetcher {

/// The member `name` of `element` when it is a string that is not empty.
std::optional<std::string> listed_text(const nlohmann::json &element, const char *name);

/// The member `name` of `element`, a number or a string holding a decimal
/// number, in units of which `units_per_hour` make an hour; nothing unless
/// it is a finite number above zero.
std::optional<double> listed_hours(const nlohmann::json &element, const char *name,
                                   double units_per_hour);

/// `pair` ("BTC-USDT", "BTC_USDT") cut at its one `separator` into its base
/// and quote; nothing for either unless there is exactly one separator
/// with text on both sides.
std::pair<std::optional<std::string>, std::optional<std::string>>
split_pair(const std::optional<std::string> &pair, char separator);

} // namespace zolvan::fetcher
