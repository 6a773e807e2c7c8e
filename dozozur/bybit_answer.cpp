#include "dozozur/bybit_answer.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "dozozur/answer_fields.hpp"
#include "dozozur/exchange_answer.hpp"
#include "dozozur/symbol_filter.hpp"

namespace zolvan::fetcher::bybit {

namespace {

using nlohmann::json;

constexpr const char *VENUE = "Bybit";

bool has_return_code(const json &answer) {
  if (!answer.is_object()) return false;
  const auto code = answer.find("retCode");
  return code != answer.end() && code->is_number_integer();
}

/// The `result.list` array of an answer whose retCode is 0, with the
/// `result` it is in. Any other code is an error of Bybit's, whatever else
/// the answer holds (an error keeps an empty `result`).
json result_of(const std::string &body, const char *where) {
  auto answer = parse_venue_answer(VENUE, body, "retCode", has_return_code, where);
  const auto &code = answer.at("retCode");
  if (code != 0) throw_error_code(VENUE, code.dump(), body, where);
  auto result = answer.find("result");
  if (result == answer.end() || !result->is_object())
    throw_invalid_field(VENUE, "result", body, where);
  const auto list = result->find("list");
  if (list == result->end() || !list->is_array()) throw_invalid_field(VENUE, "list", body, where);
  return std::move(*result);
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

/// `text` with each "%XX" turned into its byte, once; nothing when a "%" is
/// not followed by two hexadecimal digits. "+" stays: a cursor is no form.
std::optional<std::string> percent_decoded(const std::string &text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      decoded += text[at];
      continue;
    }
    if (at + 2 >= text.size()) return std::nullopt;
    const auto high = hex_digit(text[at + 1]);
    const auto low = hex_digit(text[at + 2]);
    if (!high || !low) return std::nullopt;
    decoded += static_cast<char>(*high * 16 + *low);
    at += 2;
  }
  return decoded;
}

bool is_perpetual(const std::string &contract_type) {
  return contract_type == "LinearPerpetual" || contract_type == "InversePerpetual";
}

} // namespace

contract_page read_contract_page(const std::string &body, const std::set<std::string> &filters) {
  const auto result = result_of(body, JSON_PARSE_LOCATION);
  const auto cursor =
      percent_decoded(required_string(VENUE, result, "nextPageCursor", body, JSON_PARSE_LOCATION));
  if (!cursor) throw_invalid_field(VENUE, "nextPageCursor", body, JSON_PARSE_LOCATION);

  contract_page page;
  const auto &list = result.at("list");
  for (const auto &instrument : list) {
    const auto &symbol = required_string(VENUE, instrument, "symbol", body, JSON_PARSE_LOCATION);
    const auto &type = required_string(VENUE, instrument, "contractType", body, JSON_PARSE_LOCATION);
    const bool stopped =
        required_string(VENUE, instrument, "status", body, JSON_PARSE_LOCATION) != "Trading";
    if (!is_perpetual(type) || !any_match_in_string(symbol, filters)) continue;
    add_listed(page.contracts, symbol, stopped);
  }
  page.next_cursor = *cursor;
  page.last = list.empty() || page.next_cursor.empty();
  return page;
}

std::vector<funding_row> read_funding_page(const std::string &body) {
  const auto result = result_of(body, FETCH_LOCATION);
  std::vector<funding_row> rows;
  for (const auto &row : result.at("list")) {
    const auto time =
        milliseconds_in_digits(required_string(VENUE, row, "fundingRateTimestamp", body, FETCH_LOCATION));
    if (!time) throw_invalid_field(VENUE, "fundingRateTimestamp", body, FETCH_LOCATION);
    const auto rate = decimal_number(required_string(VENUE, row, "fundingRate", body, FETCH_LOCATION));
    if (!rate) throw_invalid_field(VENUE, "fundingRate", body, FETCH_LOCATION);
    rows.push_back({*time, *rate});
  }
  return rows;
}

} // namespace zolvan::fetcher::bybit
