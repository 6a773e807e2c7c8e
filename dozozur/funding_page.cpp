#include "dozozur/funding_page.hpp"

#include <algorithm>

#include "commons/exception.hpp"
#include "dozozur/binance_answer.hpp"
#include "dozozur/database.hpp"
#include "dozozur/funding_row.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *INSERT_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::insert_funding";

bool is_array(const nlohmann::json &page) {
  return page.is_array();
}

} // namespace

std::optional<commons::time_point> store_funding_page(Database &db, const std::string &body,
                                                      const std::string &symbol,
                                                      commons::time_point window_start) {
  const auto page = parse_answer(body, "fundings", is_array, FETCH_LOCATION);
  if (page.empty()) return std::nullopt;

  std::optional<commons::time_point> oldest;
  db.begin_transaction();
  for (const auto &row : page) {
    try {
      const auto funding_time = round_to_second(funding_time_milliseconds(row));
      oldest = std::min(oldest.value_or(funding_time), funding_time);
      if (funding_time < window_start) continue;
      db.insert_funding(dozozur::exchange::binance, symbol, funding_time, funding_rate(row));
    } catch (zolvan::exception &e) {
      db.rollback();
      e.trace.emplace_back(INSERT_LOCATION);
      throw;
    } catch (const std::exception &e) {
      db.rollback();
      throw zolvan::exception(e.what(), INSERT_LOCATION);
    }
  }
  db.commit();
  return oldest;
}

} // namespace zolvan::fetcher
