#include "dozozur/funding_page.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commons/exception.hpp"
#include "dozozur/database.hpp"
#include "dozozur/funding_row.hpp"

namespace zolvan::fetcher {

namespace {
constexpr const char *FETCH_LOCATION = "zolvan::fetcher::binance::fetch_fundings()";
constexpr const char *INSERT_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::insert_funding";
} // namespace

bool store_funding_page(Database &db, const std::string &body, const std::string &symbol,
                        commons::time_point window_start, commons::time_point &window_end) {
  if (body.empty()) throw zolvan::exception("Binance API endpoint returned empty response", "");
  nlohmann::json page;
  try {
    page = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception &e) { // also a number too large to hold
    throw zolvan::exception(e.what(), body, FETCH_LOCATION);
  }
  if (!page.is_array())
    throw zolvan::exception(
        "Binance API endpoint returned invalid response: missing or invalid 'fundings' field", body,
        FETCH_LOCATION);
  if (page.empty()) return false;

  db.begin_transaction();
  for (const auto &row : page) {
    try {
      const auto funding_time = round_to_second(funding_time_milliseconds(row));
      window_end = std::min(window_end, funding_time);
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
  return true;
}

} // namespace zolvan::fetcher
