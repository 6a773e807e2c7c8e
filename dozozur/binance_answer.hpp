#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zolvan::fetcher {

/// Where a fetch reports its failures.
inline constexpr const char *FETCH_LOCATION = "zolvan::fetcher::binance::fetch_fundings()";

/// Binance's answer `body` parsed strictly as JSON. Throws for an empty body,
/// for text that is not JSON or holds a number too large for the parser (the
/// library's message, the body as original message, at `where`), and for a
/// document that `has_shape` refuses (its `field` is said missing or invalid).
nlohmann::json parse_answer(const std::string &body, std::string_view field,
                            bool (*has_shape)(const nlohmann::json &), const char *where);

} // namespace zolvan::fetcher
