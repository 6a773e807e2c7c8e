#pragma once

#include <optional>
#include <string_view>

#include "commons/time_point.hpp"

namespace zolvan::dozozur {

/// Reads "YYYY-MM-DDTHH:MM:SS" followed by a zone name (at least one of
/// letters, digits, "_", "/", "-", "+") at whole-second precision. The zone
/// name is read and ignored: every value is taken as UTC. Anything after the
/// zone name is not looked at. Returns nothing for text that does not match,
/// an impossible date or time, or an instant the time point cannot hold.
std::optional<commons::time_point> parse_datetime(std::string_view text);

} // namespace zolvan::dozozur
