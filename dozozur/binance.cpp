#include "dozozur/binance.hpp"

#include <cerrno>
#include <ctime>

#include <nlohmann/json.hpp>

#include "commons/exception.hpp"
#include "commons/join.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "dozozur/database.hpp"
#include "dozozur/funding_page.hpp"
#include "dozozur/symbol_filter.hpp"
#include "http/get.hpp"

namespace zolvan::fetcher {

struct Binance::api {
  const char *first_log_line;
  const std::string &host;
  const char *exchange_info_path;
  const char *funding_rate_path;
};

namespace {

using commons::time_point;
using nlohmann::json;

constexpr const char *FETCH_LOCATION = "zolvan::fetcher::binance::fetch_fundings()";
constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::json_parse";
constexpr const char *EMPTY_RESPONSE = "Binance API endpoint returned empty response";

constexpr time_point EPOCH{};
// 30 years of 365.2425 days.
constexpr std::chrono::seconds THIRTY_YEARS{946'708'560};

time_point now() {
  return std::chrono::system_clock::now();
}

/// The exchange's rate limit asks for a second between pages.
void pause_one_second() {
  timespec remaining{1, 0};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

std::set<std::string> select_symbols(const std::string &body,
                                     const std::set<std::string> &filters) {
  json info;
  try {
    info = json::parse(body);
  } catch (const json::exception &e) { // also a number too large to hold
    throw zolvan::exception(e.what(), body, JSON_PARSE_LOCATION);
  }
  if (!info.is_object() || !info.contains("symbols") || !info["symbols"].is_array())
    throw zolvan::exception(
        "Binance API endpoint returned invalid response: missing or invalid 'symbols' field", body,
        JSON_PARSE_LOCATION);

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
  fetch_fundings({"Fetching COIN-M symbols list from Binance API endpoint...", inverse_api,
                  "/dapi/v1/exchangeInfo", "/dapi/v1/fundingRate"},
                 symbols, start, end);
}

void Binance::fetch_fapi_fundings(const std::set<std::string> &symbols, const time_point &start,
                                  const time_point &end) {
  fetch_fundings({"Fetching USD-M symbols list from Binance API endpoint...", linear_api,
                  "/fapi/v1/exchangeInfo", "/fapi/v1/fundingRate"},
                 symbols, start, end);
}

void Binance::fetch_fundings(const api &api, const std::set<std::string> &symbols,
                             const time_point &start, const time_point &end) {
  try {
    console::log(api.first_log_line);
    const std::string body = http::get("https://" + api.host + api.exchange_info_path, {}, {});
    if (body.empty()) throw zolvan::exception(EMPTY_RESPONSE, "");
    const auto selected = select_symbols(body, symbols);
    console::log("Fundings will be requested for symbols: " + commons::join(selected));

    for (const auto &symbol : selected) {
      time_point window_start;
      time_point window_end;
      if (start > EPOCH) {
        window_start = start;
        window_end = end > EPOCH ? end : now();
      } else {
        const auto latest = db->get_fundings_range(dozozur::exchange::binance, symbol).second;
        if (start == EPOCH && end == EPOCH) {
          window_start = latest;
          window_end = now();
        } else {
          window_start = latest > EPOCH ? latest : now() - THIRTY_YEARS;
          window_end = end > EPOCH ? end : now();
        }
      }
      // Without period bounds a symbol with nothing stored is left alone.
      if (window_start == EPOCH || window_end == EPOCH) continue;
      fetch_symbol(api, symbol, window_start, window_end);
    }
  } catch (zolvan::exception &e) {
    e.trace.emplace_back(FETCH_LOCATION);
    console::exception(e, "");
  } catch (const std::exception &e) {
    console::exception(zolvan::exception(e.what(), FETCH_LOCATION), "");
  }
}

void Binance::fetch_symbol(const api &api, const std::string &symbol, time_point window_start,
                           time_point window_end) {
  console::log("Fetching fundings for symbol " + symbol + " in range " +
               commons::time_point_to_gmt_timestamp(window_start) + " - " +
               commons::time_point_to_gmt_timestamp(window_end) + "...");
  const std::string url = "https://" + api.host + api.funding_rate_path;

  while (window_end > window_start) {
    const time_point requested_end = window_end;
    const std::string body =
        http::get(url,
                  {{"symbol", symbol},
                   {"endTime", std::to_string(commons::to_milliseconds(requested_end))},
                   {"limit", "1000"}},
                  {});
    if (!store_funding_page(*db, body, symbol, window_start, window_end)) return;
    pause_one_second();

    // Asking for rows up to the oldest one ends where the history begins: the
    // same row comes back and nothing older does. Never ask the same again.
    if (window_end >= requested_end) return;
  }
}

} // namespace zolvan::fetcher
