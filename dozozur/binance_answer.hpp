#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/time_point.hpp"
#include "dozozur/funding_row.hpp"

namespace zolvan::fetcher {

/// Where a fetch reports its failures.
inline constexpr const char *FETCH_LOCATION = "zolvan::fetcher::binance::fetch_fundings()";

/// Binance's answer `body` parsed strictly as JSON. Throws for an empty body,
/// for text that is not JSON or holds a number too large for the parser (the
/// library's message, the body as original message, at `where`), and for a
/// document that `has_shape` refuses (its `field` is said missing or invalid).
nlohmann::json parse_answer(const std::string &body, std::string_view field,
                            bool (*has_shape)(const nlohmann::json &), const char *where);

namespace binance {

/// Where a bad row of a funding page is reported, as a failed insert.
inline constexpr const char *INSERT_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::insert_funding";

/// The rows of a funding-rate answer, a JSON array, each at its fundingTime.
/// Only rows at or after `window_start` (rounded to the second) are stored,
/// so only their rates are read: the others count by their time alone.
/// Throws for an answer that is not an array at FETCH_LOCATION, for a bad row
/// at INSERT_LOCATION.
std::vector<funding_row> read_funding_page(const std::string &body,
                                           commons::time_point window_start);

} // namespace binance

} // namespace zolvan::fetcher
