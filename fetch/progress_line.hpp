#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fetch/fetch_progress.hpp"

namespace zolvan::fetcher {

/// How long the rest of the current API's fetch should take: the pages still
/// to come at the run's pace up to its latest page (its time per page), less
/// the time since that page, which went into the next. A symbol's page count
/// is not known before its history ends, so the current symbol's is its
/// window times the pages per window time of the API's symbols done (its own
/// so far while none is done), and each symbol still to come counts the
/// average pages of those done (the current symbol's while none is). Nothing
/// until that can be told, nor before the API's first page. The next API's selection is not known
/// before its fetch begins, so it is not counted.
std::optional<std::chrono::seconds> time_left(const fetch_counts &counts, steady_time now);

/// "binance USD-M symbol 41 of 312 BTCUSDT: 57 pages, 41230 rows stored,
/// 1:02 elapsed, about 4:10 left"; empty before the first symbol.
std::string progress_line(const fetch_counts &counts, steady_time now);

/// The line of a run whose venues are fetched side by side, from each one's
/// counts: "3 venues: 41 of 312 symbols, 57 pages, 41230 rows stored, 1:02
/// elapsed, about 4:10 left", the symbols those of the APIs begun, the time
/// left the slowest venue's (estimating while one still has none); empty
/// before any venue's first symbol. Of one venue, that venue's line.
std::string progress_line(const std::vector<fetch_counts> &venues, steady_time now);

} // namespace zolvan::fetcher
