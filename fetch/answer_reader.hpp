#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zolvan::http {
struct response;
} // namespace zolvan::http

namespace zolvan::fetcher {

/// One answer of a venue as it is read: the checks every venue's reading
/// makes, each throwing the answer's failure with the venue's name, the body
/// as original message and the location the reader was made with. A venue's
/// reader then reads as the list of the fields it takes.
class answer_reader {
public:
  /// `venue` as its messages name it ("Binance", "OKX", "Bybit"); `body`
  /// must outlive the reader.
  answer_reader(std::string_view venue, const std::string &body, const char *where)
      : venue_(venue), body_(body), where_(where) {}

  /// The body parsed strictly as JSON. Throws for an empty body, for text
  /// that is not JSON or holds a number too large for the parser (the
  /// library's message), and for a document that `has_shape` refuses (its
  /// `field` is said missing or invalid).
  nlohmann::json parse(std::string_view field, bool (*has_shape)(const nlohmann::json &)) const;

  /// The string member `name` of `element`; fails when it is missing or no
  /// string.
  const std::string &string(const nlohmann::json &element, const char *name) const;
  /// The string member `name` of `element` as milliseconds in digits.
  std::int64_t milliseconds(const nlohmann::json &element, const char *name) const;
  /// The member `name` of `element` as milliseconds written as a JSON whole
  /// number, not negative, that a time point holds.
  std::int64_t milliseconds_number(const nlohmann::json &element, const char *name) const;
  /// The member `name` of `element` as whole seconds written as a JSON whole
  /// number, not negative, in milliseconds that a time point holds.
  std::int64_t seconds_number(const nlohmann::json &element, const char *name) const;
  /// The string member `name` of `element` as a decimal number.
  double decimal(const nlohmann::json &element, const char *name) const;

  /// Fails, as for `invalid(name)`, when `row` names in its member `name`
  /// another symbol than `asked`, as a venue answering for the wrong symbol
  /// would; a row without the member is taken as the symbol asked for.
  void check_symbol(const nlohmann::json &row, const char *name, const std::string &asked) const;

  /// The failure of an answer whose `field` is missing or holds what it never
  /// should.
  [[noreturn]] void invalid(std::string_view field) const;
  /// The failure of an answer in which the venue reports its error `code`:
  /// the code, not the message text, which venues reword.
  [[noreturn]] void error_code(std::string_view code) const;
  /// The same for a venue that names its errors by a `label`.
  [[noreturn]] void error_label(std::string_view label) const;

private:
  std::string_view venue_;
  const std::string &body_;
  const char *where_;
};

/// Whether an answer is what any venue gives when it will not answer now:
/// none (refused, cut, TLS, stalled), a limit (HTTP 429, 418), a refusal of
/// the address (403) or a server failure (5xx). The next request would meet
/// it again.
bool refused_by_any_venue(const http::response &answer);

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
