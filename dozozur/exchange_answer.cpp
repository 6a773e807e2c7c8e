#include "dozozur/exchange_answer.hpp"

#include <fmt/core.h>

#include "commons/exception.hpp"
#include "dozozur/answer_fields.hpp"

namespace zolvan::fetcher {

nlohmann::json parse_venue_answer(std::string_view venue, const std::string &body,
                                  std::string_view field, bool (*has_shape)(const nlohmann::json &),
                                  const char *where) {
  if (body.empty())
    throw zolvan::exception(fmt::format("{} API endpoint returned empty response", venue), "");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception &e) { // also a number too large to hold
    throw zolvan::exception(e.what(), body, where);
  }
  if (!has_shape(document)) throw_invalid_field(venue, field, body, where);
  return document;
}

void throw_invalid_field(std::string_view venue, std::string_view field, const std::string &body,
                         const char *where) {
  throw zolvan::exception(
      fmt::format("{} API endpoint returned invalid response: missing or invalid '{}' field", venue,
                  field),
      body, where);
}

void throw_error_code(std::string_view venue, std::string_view code, const std::string &body,
                      const char *where) {
  throw zolvan::exception(fmt::format("{} API endpoint returned error code {}", venue, code), body,
                          where);
}

const std::string &required_string(std::string_view venue, const nlohmann::json &element,
                                   const char *name, const std::string &body, const char *where) {
  const auto *text = string_member(element, name);
  if (!text) throw_invalid_field(venue, name, body, where);
  return *text;
}

} // namespace zolvan::fetcher
