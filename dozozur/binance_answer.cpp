#include "dozozur/binance_answer.hpp"

#include "dozozur/exchange_answer.hpp"

namespace zolvan::fetcher {

nlohmann::json parse_answer(const std::string &body, std::string_view field,
                            bool (*has_shape)(const nlohmann::json &), const char *where) {
  return parse_venue_answer("Binance", body, field, has_shape, where);
}

} // namespace zolvan::fetcher
