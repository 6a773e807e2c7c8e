#include "dozozur/binance.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "dozozur/api_fetch.hpp"
#include "dozozur/binance_answer.hpp"
#include "dozozur/symbol_filter.hpp"
#include "http/get.hpp"

namespace zolvan::fetcher {

namespace {

using commons::time_point;
using nlohmann::json;

constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::json_parse";

/// The exchange's rate limit asks for a second between pages.
constexpr std::chrono::milliseconds PAGE_PAUSE{1000};

/// What tells the two futures APIs apart.
struct futures_api {
  const char *name; // as the progress line names it
  const char *list_log_line;
  const std::string &host;
  const char *exchange_info_path;
  const char *funding_rate_path;
  const char *status_member; // of a contract list's element
};

bool has_symbols_array(const json &info) {
  return info.is_object() && info.contains("symbols") && info["symbols"].is_array();
}

/// Whether a list element's status shows that its contract stopped trading;
/// an element without a readable status does not.
bool stopped_trading(const json &element, const char *status_member) {
  const auto status = element.find(status_member);
  return status != element.end() && status->is_string() &&
         status->get_ref<const std::string &>() != "TRADING";
}

contract_list read_contract_list(const std::string &body, const std::set<std::string> &filters,
                                 const char *status_member) {
  const auto info = parse_answer(body, "symbols", has_symbols_array, JSON_PARSE_LOCATION);
  contract_list listed;
  for (const auto &element : info["symbols"]) {
    auto symbol = element.at("symbol").get<std::string>();
    if (!any_match_in_string(symbol, filters)) continue;
    add_listed(listed, std::move(symbol), stopped_trading(element, status_member));
  }
  return listed;
}

funding_api binance_api(const futures_api &api, http::connection_pool &connections) {
  return {
      dozozur::exchange::binance,
      api.name,
      api.list_log_line,
      FETCH_LOCATION,
      binance::INSERT_LOCATION,
      PAGE_PAUSE,
      [&api, &connections](const std::set<std::string> &filters) {
        return read_contract_list(
            http::get(connections, "https://" + api.host + api.exchange_info_path, {}, {}),
            filters, api.status_member);
      },
      [&api, &connections](const std::string &symbol, const fetch_window &window) {
        return std::make_unique<end_time_pager>(
            window.end,
            [&connections, url = "https://" + api.host + api.funding_rate_path, symbol,
             start = window.start](std::int64_t end_milliseconds) {
              return binance::read_funding_page(
                  http::get(connections, url,
                            {{"symbol", symbol},
                             {"endTime", std::to_string(end_milliseconds)},
                             {"limit", "1000"}},
                            {}),
                  start);
            });
      },
  };
}

} // namespace

std::optional<contract_list> Binance::fetch_dapi_fundings(const std::set<std::string> &symbols,
                                                          const time_point &start,
                                                          const time_point &end,
                                                          bool backfill_new) {
  const futures_api api{"binance COIN-M", "Fetching COIN-M symbols list from Binance API endpoint...",
                        inverse_api, "/dapi/v1/exchangeInfo", "/dapi/v1/fundingRate",
                        "contractStatus"};
  return fetch_api_fundings(binance_api(api, *connections), *db, symbols, start, end,
                            backfill_new);
}

std::optional<contract_list> Binance::fetch_fapi_fundings(const std::set<std::string> &symbols,
                                                          const time_point &start,
                                                          const time_point &end,
                                                          bool backfill_new) {
  const futures_api api{"binance USD-M", "Fetching USD-M symbols list from Binance API endpoint...",
                        linear_api, "/fapi/v1/exchangeInfo", "/fapi/v1/fundingRate", "status"};
  return fetch_api_fundings(binance_api(api, *connections), *db, symbols, start, end,
                            backfill_new);
}

} // namespace zolvan::fetcher
