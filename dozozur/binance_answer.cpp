#include "dozozur/binance_answer.hpp"

#include "commons/exception.hpp"
#include "dozozur/exchange_answer.hpp"

namespace zolvan::fetcher {

namespace {

bool is_array(const nlohmann::json &page) {
  return page.is_array();
}

} // namespace

nlohmann::json parse_answer(const std::string &body, std::string_view field,
                            bool (*has_shape)(const nlohmann::json &), const char *where) {
  return parse_venue_answer("Binance", body, field, has_shape, where);
}

std::vector<funding_row> binance::read_funding_page(const std::string &body,
                                                    commons::time_point window_start) {
  const auto page = parse_answer(body, "fundings", is_array, FETCH_LOCATION);
  std::vector<funding_row> rows;
  rows.reserve(page.size());
  for (const auto &element : page) {
    try {
      funding_row row{funding_time_milliseconds(element)};
      if (round_to_second(row.milliseconds) >= window_start) row.rate = funding_rate(element);
      rows.push_back(row);
    } catch (const std::exception &e) {
      throw zolvan::exception(e.what(), INSERT_LOCATION);
    }
  }
  return rows;
}

} // namespace zolvan::fetcher
