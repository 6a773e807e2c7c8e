#pragma once

#include <string>

namespace zolvan::testing {

/// The placeholder that `mask_timestamps` puts where a console timestamp stood.
inline constexpr const char *TIMESTAMP = "TS";

/// Replaces every console timestamp ("dd.mm.yy HH:MM:SS.mmm") in `output` by
/// `TIMESTAMP`, so that the rest of a log line or report can be compared byte
/// for byte although the clock cannot be fixed.
std::string mask_timestamps(const std::string &output);

} // namespace zolvan::testing
