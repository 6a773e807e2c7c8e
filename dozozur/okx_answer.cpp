#include "dozozur/okx_answer.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "dozozur/answer_fields.hpp"
#include "dozozur/exchange_answer.hpp"
#include "dozozur/symbol_filter.hpp"

namespace zolvan::fetcher::okx {

namespace {

using nlohmann::json;

constexpr const char *VENUE = "OKX";

bool is_digits(const std::string &text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Today's answers write the code as a string of digits, those of 2021 as a
/// JSON number: either is read as the same code, in digits.
std::string code_of(const json &answer) {
  const auto code = answer.find("code");
  if (code->is_number_unsigned()) return std::to_string(code->get<std::uint64_t>());
  return code->get<std::string>();
}

bool has_code(const json &answer) {
  if (!answer.is_object()) return false;
  const auto code = answer.find("code");
  if (code == answer.end()) return false;
  return code->is_number_unsigned() || (code->is_string() && is_digits(code->get<std::string>()));
}

/// The `data` array of an answer whose code is "0". Any other code is an
/// error of OKX's, whatever else the answer holds (an answer over the rate
/// limit has no `data`).
json data_of(const std::string &body, const char *where) {
  auto answer = parse_venue_answer(VENUE, body, "code", has_code, where);
  const auto code = code_of(answer);
  if (code != "0") throw_error_code(VENUE, code, body, where);
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) throw_invalid_field(VENUE, "data", body, where);
  return std::move(*data);
}

} // namespace

contract_list read_contract_list(const std::string &body, const std::set<std::string> &filters) {
  contract_list listed;
  for (const auto &instrument : data_of(body, JSON_PARSE_LOCATION)) {
    const auto &id = required_string(VENUE, instrument, "instId", body, JSON_PARSE_LOCATION);
    const bool stopped = required_string(VENUE, instrument, "state", body, JSON_PARSE_LOCATION) != "live";
    if (!any_match_in_string(id, filters)) continue;
    add_listed(listed, id, stopped);
  }
  return listed;
}

funding_page read_funding_page(const std::string &body) {
  funding_page page;
  for (const auto &row : data_of(body, FETCH_LOCATION)) {
    const auto &time_text = required_string(VENUE, row, "fundingTime", body, FETCH_LOCATION);
    const auto time = milliseconds_in_digits(time_text);
    if (!time) throw_invalid_field(VENUE, "fundingTime", body, FETCH_LOCATION);
    // The rate paid; fundingRate is the one predicted before the settlement.
    const auto rate = decimal_number(required_string(VENUE, row, "realizedRate", body, FETCH_LOCATION));
    if (!rate) throw_invalid_field(VENUE, "realizedRate", body, FETCH_LOCATION);
    if (page.rows.empty() || *time < page.oldest_milliseconds) {
      page.oldest_milliseconds = *time;
      page.oldest_funding_time = time_text;
    }
    page.rows.push_back({*time, *rate});
  }
  return page;
}

} // namespace zolvan::fetcher::okx
