#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zolvan::fetcher {

/// The member `name` of `object` when `object` is an object and the member a
/// string; null otherwise.
const std::string *string_member(const nlohmann::json &object, const char *name);

/// Milliseconds written as digits alone (no sign, point or space), as OKX and
/// Bybit write their times; nothing when the text is not that or is past what
/// a time point holds.
std::optional<std::int64_t> milliseconds_in_digits(std::string_view text);

/// A decimal number that is the whole text: an optional minus, digits, an
/// optional point followed by digits, an optional exponent. Nothing for any
/// other text (white space, "inf", "nan", hexadecimal, text after the number)
/// or a value a double cannot hold.
std::optional<double> decimal_number(std::string_view text);

} // namespace zolvan::fetcher
