#include "dozozur/binance.hpp"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "commons/join.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "dozozur/binance_answer.hpp"
#include "dozozur/database.hpp"
#include "dozozur/fetch_progress.hpp"
#include "dozozur/fetch_window.hpp"
#include "dozozur/funding_page.hpp"
#include "dozozur/page_pause.hpp"
#include "dozozur/symbol_filter.hpp"
#include "dozozur/transaction.hpp"
#include "http/get.hpp"

namespace zolvan::fetcher {

struct Binance::futures_api {
  const char *name; // as the progress line names it
  const char *first_log_line;
  const std::string &host;
  const char *exchange_info_path;
  const char *funding_rate_path;
  const char *status_member; // of a contract list's element
};

namespace {

using commons::time_point;
using nlohmann::json;

constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::json_parse";

/// The exchange's rate limit asks for a second between pages.
constexpr std::chrono::milliseconds PAGE_PAUSE{1000};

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
    // Listed twice, it has stopped if either element says so.
    const bool stopped = stopped_trading(element, status_member);
    auto [entry, added] = listed.emplace(std::move(symbol), stopped);
    if (!added) entry->second = entry->second || stopped;
  }
  return listed;
}

} // namespace

std::optional<contract_list> Binance::fetch_dapi_fundings(const std::set<std::string> &symbols,
                                                          const time_point &start,
                                                          const time_point &end,
                                                          bool backfill_new) {
  return fetch_fundings({"binance COIN-M", "Fetching COIN-M symbols list from Binance API endpoint...",
                         inverse_api, "/dapi/v1/exchangeInfo", "/dapi/v1/fundingRate",
                         "contractStatus"},
                        symbols, start, end, backfill_new);
}

std::optional<contract_list> Binance::fetch_fapi_fundings(const std::set<std::string> &symbols,
                                                          const time_point &start,
                                                          const time_point &end,
                                                          bool backfill_new) {
  return fetch_fundings({"binance USD-M", "Fetching USD-M symbols list from Binance API endpoint...",
                         linear_api, "/fapi/v1/exchangeInfo", "/fapi/v1/fundingRate", "status"},
                        symbols, start, end, backfill_new);
}

std::optional<contract_list> Binance::fetch_fundings(const futures_api &api,
                                                     const std::set<std::string> &symbols,
                                                     const time_point &start, const time_point &end,
                                                     bool backfill_new) {
  std::optional<contract_list> listed;
  console::run_reporting_failures(FETCH_LOCATION, [&] {
    console::log(api.first_log_line);
    listed = read_contract_list(
        http::get(*connections, "https://" + api.host + api.exchange_info_path, {}, {}), symbols,
        api.status_member);
    std::set<std::string> selected;
    for (const auto &entry : *listed)
      selected.insert(entry.first);
    console::log("Fundings will be requested for symbols: " + commons::join(selected));
    run_fetch_progress.api_begins(api.name, selected.size());

    // A window from the latest stored time is stored whole or not at all:
    // page by page, an interrupted update would leave a hole below its newest
    // page that no later run, starting from that page, would fill. So is a
    // new symbol's whole history: a later update would start from its top.
    const bool update = window_needs_latest_stored(start);
    for (const auto &symbol : selected) {
      const time_point latest =
          update ? db->get_fundings_range(dozozur::exchange::binance, symbol).second : time_point{};
      const auto window =
          window_for(start, end, latest, std::chrono::system_clock::now(), backfill_new);
      run_fetch_progress.symbol_begins(symbol, window);
      if (window) fetch_symbol(api, symbol, *window, update);
    }
  });
  return listed;
}

void Binance::fetch_symbol(const futures_api &api, const std::string &symbol, fetch_window window,
                           bool one_transaction) {
  console::log("Fetching fundings for symbol " + symbol + " in range " +
               commons::time_point_to_gmt_timestamp(window.start) + " - " +
               commons::time_point_to_gmt_timestamp(window.end) + "...");
  const std::string url = "https://" + api.host + api.funding_rate_path;

  std::optional<transaction> open;
  while (window.end > window.start) {
    const std::string body =
        http::get(*connections, url,
                  {{"symbol", symbol},
                   {"endTime", std::to_string(commons::to_milliseconds(window.end))},
                   {"limit", "1000"}},
                  {});
    const auto page = parse_funding_page(body);
    if (page.empty()) break;
    if (!open) open.emplace(*db);
    const auto stored = store_funding_rows(*open, page, symbol, window.start);
    // Judged after the rows, so that a bad row keeps its own report; the
    // open transaction, this symbol's pages so far, is rolled back.
    if (window.from_latest_stored) check_reaches_latest_stored(stored, window.start);
    if (!one_transaction) {
      open->commit();
      open.reset();
    }
    run_fetch_progress.page_stored(stored.rows, stored.oldest);
    pause_after_page(PAGE_PAUSE);

    // Asking for rows up to the oldest one ends where the history begins: the
    // same row comes back and nothing older does. Never ask the same again.
    if (stored.oldest >= window.end) break;
    window.end = stored.oldest;
  }
  if (open) open->commit();
}

} // namespace zolvan::fetcher
