#include "dozozur/funding_page.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commons/exception.hpp"
#include "dozozur/binance_answer.hpp"
#include "dozozur/database.hpp"
#include "dozozur/exchange_answer.hpp"
#include "dozozur/funding_row.hpp"
#include "dozozur/transaction.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *INSERT_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::insert_funding";

bool is_array(const nlohmann::json &page) {
  return page.is_array();
}

} // namespace

nlohmann::json parse_funding_page(const std::string &body) {
  // The rows are the array's elements; store_funding_rows() reads these two.
  return parse_venue_page("Binance", body, "fundings", is_array, FETCH_LOCATION,
                          {2, {"fundingTime", "fundingRate"}});
}

stored_page store_funding_rows(transaction &open, const nlohmann::json &page,
                               const std::string &symbol, commons::time_point window_start) {
  stored_page stored{commons::time_point::max(), commons::time_point::min()};
  for (const auto &row : page) {
    try {
      const auto funding_time = round_to_second(funding_time_milliseconds(row));
      stored.oldest = std::min(stored.oldest, funding_time);
      stored.newest = std::max(stored.newest, funding_time);
      if (funding_time < window_start) continue;
      open.database().insert_funding(dozozur::exchange::binance, symbol, funding_time,
                                     funding_rate(row));
      ++stored.rows;
    } catch (zolvan::exception &e) {
      open.rollback();
      e.trace.emplace_back(INSERT_LOCATION);
      throw;
    } catch (const std::exception &e) {
      open.rollback();
      throw zolvan::exception(e.what(), INSERT_LOCATION);
    }
  }
  return stored;
}

stored_page store_funding_rows(transaction &open, dozozur::exchange exchange,
                               const std::vector<funding_row> &rows, const std::string &symbol,
                               commons::time_point window_start, const char *where) {
  stored_page stored{commons::time_point::max(), commons::time_point::min()};
  for (const auto &row : rows) {
    const auto funding_time = round_to_second(row.milliseconds);
    stored.oldest = std::min(stored.oldest, funding_time);
    stored.newest = std::max(stored.newest, funding_time);
    if (funding_time < window_start) continue;
    try {
      open.database().insert_funding(exchange, symbol, funding_time, row.rate);
    } catch (zolvan::exception &e) {
      open.rollback();
      e.trace.emplace_back(where);
      throw;
    }
    ++stored.rows;
  }
  return stored;
}

void check_reaches_latest_stored(const stored_page &page, commons::time_point latest_stored,
                                 const char *where) {
  if (page.newest < latest_stored)
    throw zolvan::exception(
        "Exchange returned fundings older than the latest stored one",
        "newest received: " + commons::time_point_to_gmt_timestamp(page.newest) +
            ", latest stored: " + commons::time_point_to_gmt_timestamp(latest_stored),
        where);
}

} // namespace zolvan::fetcher
