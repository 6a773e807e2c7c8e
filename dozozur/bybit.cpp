#include "dozozur/bybit.hpp"

#include <chrono>

#include "dozozur/api_fetch.hpp"
#include "dozozur/bybit_answer.hpp"
#include "dozozur/page_pause.hpp"
#include "http/get.hpp"

namespace zolvan::fetcher {

namespace {

using commons::time_point;

constexpr const char *INSERT_LOCATION = "zolvan::fetcher::bybit::fetch_fundings()::insert_funding";

/// Bybit allows 600 public requests in 5 seconds per address and bans the
/// address for ten minutes or more above it: a page every 8 ms would do;
/// one every 100 ms stays far from a ban that would stop the next run too.
constexpr std::chrono::milliseconds PAGE_PAUSE{100};

contract_list read_contract_list(http::connection_pool &connections, const std::string &host,
                                 const std::string &category,
                                 const std::set<std::string> &filters) {
  contract_list listed;
  std::string cursor;
  for (;;) {
    http::string_map parameters{{"category", category}, {"limit", "1000"}};
    if (!cursor.empty()) parameters.emplace("cursor", cursor);
    auto page = bybit::read_contract_page(
        http::get(connections, "https://" + host + "/v5/market/instruments-info", parameters, {}),
        filters);
    for (const auto &[symbol, stopped] : page.contracts)
      add_listed(listed, symbol, stopped);
    pause_after_page(PAGE_PAUSE);
    if (page.last) return listed;
    cursor = std::move(page.next_cursor);
  }
}

} // namespace

std::optional<contract_list> Bybit::fetch_inverse_fundings(const std::set<std::string> &symbols,
                                                           const time_point &start,
                                                           const time_point &end,
                                                           bool backfill_new) {
  return fetch_fundings("inverse", symbols, start, end, backfill_new);
}

std::optional<contract_list> Bybit::fetch_linear_fundings(const std::set<std::string> &symbols,
                                                          const time_point &start,
                                                          const time_point &end,
                                                          bool backfill_new) {
  return fetch_fundings("linear", symbols, start, end, backfill_new);
}

std::optional<contract_list> Bybit::fetch_fundings(const char *category,
                                                   const std::set<std::string> &symbols,
                                                   const time_point &start, const time_point &end,
                                                   bool backfill_new) {
  const funding_api contracts{
      dozozur::exchange::bybit,
      std::string("bybit ") + category,
      std::string("Fetching Bybit ") + category + " contracts list from Bybit API endpoint...",
      bybit::FETCH_LOCATION,
      INSERT_LOCATION,
      PAGE_PAUSE,
      [this, category](const std::set<std::string> &filters) {
        return read_contract_list(*connections, api, category, filters);
      },
      [this, category](const std::string &symbol, const fetch_window &window) {
        return std::make_unique<end_time_pager>(
            window.end, [this, category, symbol](std::int64_t end_milliseconds) {
              return bybit::read_funding_page(
                  http::get(*connections, "https://" + api + "/v5/market/funding/history",
                            {{"category", category},
                             {"symbol", symbol},
                             {"endTime", std::to_string(end_milliseconds)},
                             {"limit", "200"}},
                            {}));
            });
      },
  };
  return fetch_api_fundings(contracts, *db, symbols, start, end, backfill_new);
}

} // namespace zolvan::fetcher
