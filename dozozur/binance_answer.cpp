#include "dozozur/binance_answer.hpp"

#include "commons/exception.hpp"

namespace zolvan::fetcher {

nlohmann::json parse_answer(const std::string &body, std::string_view field,
                            bool (*has_shape)(const nlohmann::json &), const char *where) {
  if (body.empty()) throw zolvan::exception("Binance API endpoint returned empty response", "");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception &e) { // also a number too large to hold
    throw zolvan::exception(e.what(), body, where);
  }
  if (!has_shape(document))
    throw zolvan::exception("Binance API endpoint returned invalid response: missing or invalid '" +
                                std::string(field) + "' field",
                            body, where);
  return document;
}

} // namespace zolvan::fetcher
