#include "fetch/answer_reader.hpp"

#include <stdexcept>

#include <fmt/core.h>

#include "commons/exception.hpp"
#include "fetch/funding_row.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

/// The position past the digits that start at `at`.
std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at]))
    ++at;
  return at;
}

/// The position past the one or more digits that start at `at`, or nothing.
std::optional<std::size_t> past_digits(std::string_view text, std::size_t at) {
  const auto end = skip_digits(text, at);
  if (end == at) return std::nullopt;
  return end;
}

bool is_decimal(std::string_view text) {
  std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
  auto end = past_digits(text, at);
  if (!end) return false;
  at = *end;
  if (at < text.size() && text[at] == '.') {
    end = past_digits(text, at + 1);
    if (!end) return false;
    at = *end;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    end = past_digits(text, at);
    if (!end) return false;
    at = *end;
  }
  return at == text.size();
}

} // namespace

nlohmann::json answer_reader::parse(std::string_view field,
                                    bool (*has_shape)(const nlohmann::json &)) const {
  if (body_.empty())
    throw zolvan::exception(fmt::format("{} API endpoint returned empty response", venue_), "");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(body_);
  } catch (const nlohmann::json::exception &e) { // also a number too large to hold
    throw zolvan::exception(e.what(), body_, where_);
  }
  if (!has_shape(document)) invalid(field);
  return document;
}

const std::string &answer_reader::string(const nlohmann::json &element, const char *name) const {
  const auto *text = string_member(element, name);
  if (!text) invalid(name);
  return *text;
}

std::int64_t answer_reader::milliseconds(const nlohmann::json &element, const char *name) const {
  const auto value = milliseconds_in_digits(string(element, name));
  if (!value) invalid(name);
  return *value;
}

std::int64_t answer_reader::milliseconds_number(const nlohmann::json &element,
                                                const char *name) const {
  if (!element.is_object()) invalid(name);
  const auto member = element.find(name);
  if (member == element.end() || !member->is_number_unsigned() ||
      member->get<std::uint64_t>() > static_cast<std::uint64_t>(MAX_FUNDING_MILLISECONDS))
    invalid(name);
  return static_cast<std::int64_t>(member->get<std::uint64_t>());
}

std::int64_t answer_reader::seconds_number(const nlohmann::json &element, const char *name) const {
  if (!element.is_object()) invalid(name);
  const auto member = element.find(name);
  constexpr auto max_seconds = static_cast<std::uint64_t>(MAX_FUNDING_MILLISECONDS / 1000);
  if (member == element.end() || !member->is_number_unsigned() ||
      member->get<std::uint64_t>() > max_seconds)
    invalid(name);
  return static_cast<std::int64_t>(member->get<std::uint64_t>()) * 1000;
}

double answer_reader::decimal(const nlohmann::json &element, const char *name) const {
  const auto value = decimal_number(string(element, name));
  if (!value) invalid(name);
  return *value;
}

void answer_reader::check_symbol(const nlohmann::json &row, const char *name,
                                 const std::string &asked) const {
  if (!row.is_object()) return;
  const auto member = row.find(name);
  if (member == row.end()) return;
  if (!member->is_string() || member->get_ref<const std::string &>() != asked) invalid(name);
}

void answer_reader::invalid(std::string_view field) const {
  throw zolvan::exception(
      fmt::format("{} API endpoint returned invalid response: missing or invalid '{}' field",
                  venue_, field),
      body_, where_);
}

void answer_reader::error_code(std::string_view code) const {
  throw zolvan::exception(fmt::format("{} API endpoint returned error code {}", venue_, code),
                          body_, where_);
}

void answer_reader::error_label(std::string_view label) const {
  throw zolvan::exception(fmt::format("{} API endpoint returned error label {}", venue_, label),
                          body_, where_);
}

bool refused_by_any_venue(const http::response &answer) {
  return answer.transfer_failed || answer.status == 429 || answer.status == 418 ||
         answer.status == 403 || answer.status >= 500;
}

const std::string *string_member(const nlohmann::json &object, const char *name) {
  if (!object.is_object()) return nullptr;
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string &>();
}

std::optional<std::int64_t> milliseconds_in_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at each digit, so that the next one cannot overflow.
    if (value > MAX_FUNDING_MILLISECONDS) return std::nullopt;
  }
  return value;
}

std::optional<double> decimal_number(std::string_view text) {
  if (!is_decimal(text)) return std::nullopt;
  try {
    // stod is strtod in the "C" locale this program never leaves; the whole
    // text is the number, checked above.
    return std::stod(std::string(text));
  } catch (const std::out_of_range &) {
    return std::nullopt;
  }
}

} // namespace zolvan::fetcher
