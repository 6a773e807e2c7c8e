#include "venues/binance.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "commons/exception.hpp"
#include "fetch/answer_reader.hpp"
#include "fetch/contract_fields.hpp"
#include "fetch/end_time_pager.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher::binance {

namespace {

using nlohmann::json;

/// The exchange's rate limit asks for a second between pages.
constexpr std::chrono::milliseconds PAGE_PAUSE{1000};

constexpr const char *VENUE = "Binance";

/// What tells the two futures APIs apart.
struct futures_api {
  const char *name; // as the progress line names it
  const char *list_log_line;
  const char *exchange_info_path;
  const char *funding_rate_path;
  const char *status_member; // of a contract list's element
  const char *kind;          // of its contracts: COIN-M's are inverse
};

const futures_api COIN_M{
    "binance COIN-M",        "Fetching COIN-M symbols list from Binance API endpoint...",
    "/dapi/v1/exchangeInfo", "/dapi/v1/fundingRate",
    "contractStatus",        "inverse"};
const futures_api USD_M{"binance USD-M",
                        "Fetching USD-M symbols list from Binance API endpoint...",
                        "/fapi/v1/exchangeInfo",
                        "/fapi/v1/fundingRate",
                        "status",
                        "linear"};

bool has_symbols_array(const json &info) {
  return info.is_object() && info.contains("symbols") && info["symbols"].is_array();
}

bool is_array(const json &page) {
  return page.is_array();
}

/// Whether a list element's status shows that its contract stopped trading;
/// an element without a readable status does not.
bool stopped_trading(const json &element, const char *status_member) {
  const auto status = element.find(status_member);
  return status != element.end() && status->is_string() &&
         status->get_ref<const std::string &>() != "TRADING";
}

/// Whether a list element's contractType is one that pays funding.
bool is_perpetual(const json &element) {
  const auto type = listed_text(element, "contractType");
  return type == "PERPETUAL" || type == "TRADIFI_PERPETUAL";
}

/// The code Binance answers past its request weight limit, whatever the status.
constexpr int TOO_MANY_REQUESTS = -1003;

[[noreturn]] void throw_out_of_range() {
  throw std::out_of_range("fundingTime out of range");
}

/// The most rows a page holds: what every request asks for.
constexpr std::size_t PAGE_ROWS = 1000;

/// A row of a funding page, its rate read only when its time, rounded, is
/// not before `rates_from`; throws as read_funding_page says.
funding_row read_row(const answer_reader &answer, const json &element,
                     commons::time_point rates_from) {
  funding_row row;
  try {
    row.milliseconds = funding_time_milliseconds(element);
    if (round_to_second(row.milliseconds) >= rates_from) row.rate = funding_rate(element);
  } catch (const std::exception &e) {
    throw zolvan::exception(e.what(), INSERT_LOCATION);
  }
  // The conversion reads "nan" and "inf", which no rate paid can be.
  if (!std::isfinite(row.rate)) answer.invalid("fundingRate");
  return row;
}

/// USD-M's pages of every symbol: its funding rate without a symbol, which
/// COIN-M's endpoint does not serve.
every_symbol_pages every_symbol_pages_at(const std::string &url,
                                         http::connection_pool &connections) {
  return {[&connections, url](std::int64_t start_ms, std::int64_t end_ms,
                              const wanted_symbols &wanted) {
            return read_every_symbol_page(http::get(connections, url,
                                                    {{"endTime", std::to_string(end_ms)},
                                                     {"limit", std::to_string(PAGE_ROWS)},
                                                     {"startTime", std::to_string(start_ms)}},
                                                    {})
                                              .body,
                                          wanted);
          },
          PAGE_ROWS, PAGE_PAUSE};
}

funding_api api_at(const futures_api &api, const std::string &host,
                   http::connection_pool &connections) {
  return {
      api.name,
      api.list_log_line,
      FETCH_LOCATION,
      INSERT_LOCATION,
      [&api, &connections, url = "https://" + host + api.exchange_info_path] {
        return read_contract_list(http::get(connections, url, {}, {}).body, api.status_member,
                                  api.kind);
      },
      refused_by_venue,
      [&connections, url = "https://" + host + api.funding_rate_path](const std::string &symbol,
                                                                      const fetch_window &window) {
        return std::make_unique<end_time_pager>(
            window, PAGE_PAUSE,
            [&connections, url, symbol](std::int64_t end_milliseconds) {
              return http::get(connections, url,
                               {{"symbol", symbol},
                                {"endTime", std::to_string(end_milliseconds)},
                                {"limit", std::to_string(PAGE_ROWS)}},
                               {});
            },
            [symbol, start = window.start](const http::response &answer) {
              return read_funding_page(answer.body, symbol, start);
            });
      },
  };
}

} // namespace

std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections) {
  auto usd_m = api_at(USD_M, hosts.at(0), connections);
  usd_m.every_symbol =
      every_symbol_pages_at("https://" + hosts.at(0) + USD_M.funding_rate_path, connections);
  return {api_at(COIN_M, hosts.at(1), connections), std::move(usd_m)};
}

contract_list read_contract_list(const std::string &body, const char *status_member,
                                 const char *kind) {
  const auto info =
      answer_reader(VENUE, body, JSON_PARSE_LOCATION).parse("symbols", has_symbols_array);
  contract_list listed;
  for (const auto &element : info["symbols"]) {
    auto symbol = element.at("symbol").get<std::string>();
    // The list gives no funding interval; fundingInfo would cost a request.
    add_listed(listed, std::move(symbol),
               {stopped_trading(element, status_member),
                true,
                {is_perpetual(element), listed_text(element, "baseAsset"),
                 listed_text(element, "quoteAsset"), listed_text(element, "marginAsset"), kind,
                 std::nullopt, listed_text(element, status_member)}});
  }
  return listed;
}

std::vector<funding_row> read_funding_page(const std::string &body, const std::string &symbol,
                                           commons::time_point window_start) {
  const answer_reader answer(VENUE, body, FETCH_LOCATION);
  const auto page = answer.parse("fundings", is_array);
  std::vector<funding_row> rows;
  rows.reserve(page.size());
  for (const auto &element : page) {
    answer.check_symbol(element, "symbol", symbol);
    rows.push_back(read_row(answer, element, window_start));
  }
  return rows;
}

every_symbol_page read_every_symbol_page(const std::string &body, const wanted_symbols &wanted) {
  const answer_reader answer(VENUE, body, FETCH_LOCATION);
  const auto page = answer.parse("fundings", is_array);
  every_symbol_page read;
  read.size = page.size();
  for (const auto &element : page) {
    // Any symbol's time moves the next page on, even a row it cannot tell
    // whose it is.
    if (element.is_object()) {
      try {
        const auto milliseconds = funding_time_milliseconds(element);
        read.newest_milliseconds =
            std::max(read.newest_milliseconds.value_or(milliseconds), milliseconds);
      } catch (const std::exception &) {
      }
    }
    const auto *symbol = string_member(element, "symbol");
    if (!symbol) {
      read.anonymous_row = true;
      continue;
    }
    const auto asked = wanted.find(*symbol);
    if (asked == wanted.end()) continue;
    symbol_funding row{*symbol, std::nullopt};
    try {
      row.row = read_row(answer, element, asked->second);
    } catch (const zolvan::exception &) {
      // The symbol's own: its row is missing from what the pages confirm.
    }
    read.rows.push_back(std::move(row));
  }
  return read;
}

bool refused_by_venue(const http::response &answer) {
  if (refused_by_any_venue(answer)) return true;
  const auto document = json::parse(answer.body, nullptr, false);
  return document.is_object() && document.contains("code") &&
         document["code"].is_number_integer() &&
         document["code"].get<std::int64_t>() == TOO_MANY_REQUESTS;
}

std::int64_t funding_time_milliseconds(const json &row) {
  const auto &time = row.at("fundingTime");
  if (time.is_number_float()) {
    const double value = time.get<double>();
    if (!(std::fabs(value) < static_cast<double>(MAX_FUNDING_MILLISECONDS))) throw_out_of_range();
    return static_cast<std::int64_t>(value);
  }
  if (time.is_number_unsigned()) {
    if (time.get<std::uint64_t>() > static_cast<std::uint64_t>(MAX_FUNDING_MILLISECONDS))
      throw_out_of_range();
    return static_cast<std::int64_t>(time.get<std::uint64_t>());
  }
  // An integer; anything but a number gets the library's type error here.
  const auto value = time.get<std::int64_t>();
  if (value < -MAX_FUNDING_MILLISECONDS || value > MAX_FUNDING_MILLISECONDS) throw_out_of_range();
  return value;
}

double funding_rate(const json &row) {
  // std::stod is strtod in the "C" locale this program never leaves: leading
  // white space skipped, trailing text ignored, range errors thrown.
  return std::stod(row.at("fundingRate").get<std::string>());
}

} // namespace zolvan::fetcher::binance
