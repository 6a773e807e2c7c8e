#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zolvan::fetcher {

/// The answer `body` of `venue` ("Binance", "OKX", "Bybit") parsed strictly as
/// JSON. Throws for an empty body, for text that is not JSON or holds a number
/// too large for the parser (the library's message, the body as original
/// message, at `where`), and for a document that `has_shape` refuses (its
/// `field` is said missing or invalid).
nlohmann::json parse_venue_answer(std::string_view venue, const std::string &body,
                                  std::string_view field, bool (*has_shape)(const nlohmann::json &),
                                  const char *where);

/// Throws the failure of an answer of `venue` whose `field` is missing or
/// holds what it never should, with the body as original message, at `where`.
[[noreturn]] void throw_invalid_field(std::string_view venue, std::string_view field,
                                      const std::string &body, const char *where);

/// The string member `name` of `element`, an element of an answer `body` of
/// `venue`; the answer's failure at `where` when it is missing or no string.
const std::string &required_string(std::string_view venue, const nlohmann::json &element,
                                   const char *name, const std::string &body, const char *where);

/// Throws the failure of an answer in which `venue` reports its error `code`,
/// with the body as original message, at `where`. The code, not the message
/// text: venues reword their messages.
[[noreturn]] void throw_error_code(std::string_view venue, std::string_view code,
                                   const std::string &body, const char *where);

} // namespace zolvan::fetcher
