#pragma once

#include <chrono>
#include <optional>

#include "commons/time_point.hpp"

namespace zolvan::fetcher {

/// The stretch of one symbol's history that a fetch pages through, from its
/// end back to its start. An end not after the start asks for nothing.
struct fetch_window {
  commons::time_point start;
  commons::time_point end;
  /// The start is the latest stored funding time: the exchange's history
  /// must reach it again, or it went backwards.
  bool from_latest_stored = false;

  bool operator==(const fetch_window &) const = default;
};

/// Whether the window of a period starting at `period_start` depends on the
/// latest stored funding time (otherwise the store is not asked).
bool window_needs_latest_stored(commons::time_point period_start);

/// How far back before the current time a venue serves history; nothing
/// for a venue that serves all it has.
using history_depth = std::optional<std::chrono::seconds>;

/// The window for a period (a bound at the epoch was not given), the latest
/// funding time stored for the symbol (the epoch when nothing is) and the
/// current time; nothing when the symbol is to be skipped: without period
/// bounds a symbol with nothing stored is left alone, unless `backfill_new`
/// asks for its whole history. With a `depth`, the window starts no earlier
/// than that before `now`, its end kept: a window wholly older then ends
/// before it starts, and one cut short no longer starts at the latest stored
/// time, which its pages could not reach.
std::optional<fetch_window> window_for(commons::time_point period_start,
                                       commons::time_point period_end,
                                       commons::time_point latest_stored, commons::time_point now,
                                       bool backfill_new, history_depth depth);

} // namespace zolvan::fetcher
