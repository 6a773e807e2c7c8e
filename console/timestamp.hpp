#pragma once

#include <string>

namespace zolvan::console {

/// The current local time as "dd.mm.yy HH:MM:SS.mmm", shared by log lines and
/// exception reports.
std::string local_timestamp();

} // namespace zolvan::console
