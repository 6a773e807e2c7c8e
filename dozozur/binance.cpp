#include "dozozur/binance.hpp"

#include <cerrno>
#include <ctime>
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
};

namespace {

using commons::time_point;
using nlohmann::json;

constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::json_parse";

/// The exchange's rate limit asks for a second between pages.
void pause_one_second() {
  timespec remaining{1, 0};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

bool has_symbols_array(const json &info) {
  return info.is_object() && info.contains("symbols") && info["symbols"].is_array();
}

std::set<std::string> select_symbols(const std::string &body,
                                     const std::set<std::string> &filters) {
  const auto info = parse_answer(body, "symbols", has_symbols_array, JSON_PARSE_LOCATION);
  std::set<std::string> selected;
  for (const auto &element : info["symbols"]) {
    auto symbol = element.at("symbol").get<std::string>();
    if (any_match_in_string(symbol, filters)) selected.insert(std::move(symbol));
  }
  return selected;
}

} // namespace

void Binance::fetch_dapi_fundings(const std::set<std::string> &symbols, const time_point &start,
                                  const time_point &end) {
  fetch_fundings({"binance COIN-M", "Fetching COIN-M symbols list from Binance API endpoint...",
                  inverse_api, "/dapi/v1/exchangeInfo", "/dapi/v1/fundingRate"},
                 symbols, start, end);
}

void Binance::fetch_fapi_fundings(const std::set<std::string> &symbols, const time_point &start,
                                  const time_point &end) {
  fetch_fundings({"binance USD-M", "Fetching USD-M symbols list from Binance API endpoint...",
                  linear_api, "/fapi/v1/exchangeInfo", "/fapi/v1/fundingRate"},
                 symbols, start, end);
}

void Binance::fetch_fundings(const futures_api &api, const std::set<std::string> &symbols,
                             const time_point &start, const time_point &end) {
  console::run_reporting_failures(FETCH_LOCATION, [&] {
    console::log(api.first_log_line);
    const auto selected =
        select_symbols(http::get("https://" + api.host + api.exchange_info_path, {}, {}), symbols);
    console::log("Fundings will be requested for symbols: " + commons::join(selected));
    run_fetch_progress.api_begins(api.name, selected.size());

    // A window from the latest stored time is stored whole or not at all:
    // page by page, an interrupted update would leave a hole below its newest
    // page that no later run, starting from that page, would fill.
    const bool update = window_needs_latest_stored(start);
    for (const auto &symbol : selected) {
      const time_point latest =
          update ? db->get_fundings_range(dozozur::exchange::binance, symbol).second : time_point{};
      const auto window = window_for(start, end, latest, std::chrono::system_clock::now());
      run_fetch_progress.symbol_begins(symbol, window);
      if (window) fetch_symbol(api, symbol, *window, update);
    }
  });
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
        http::get(url,
                  {{"symbol", symbol},
                   {"endTime", std::to_string(commons::to_milliseconds(window.end))},
                   {"limit", "1000"}},
                  {});
    const auto page = parse_funding_page(body);
    if (page.empty()) break;
    if (!open) open.emplace(*db);
    const auto [oldest, rows] = store_funding_rows(*open, page, symbol, window.start);
    if (!one_transaction) {
      open->commit();
      open.reset();
    }
    run_fetch_progress.page_stored(rows, oldest);
    pause_one_second();

    // Asking for rows up to the oldest one ends where the history begins: the
    // same row comes back and nothing older does. Never ask the same again.
    if (oldest >= window.end) break;
    window.end = oldest;
  }
  if (open) open->commit();
}

} // namespace zolvan::fetcher
