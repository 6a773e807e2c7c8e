#include "venues/bybit.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "fetch/answer_reader.hpp"
#include "fetch/contract_fields.hpp"
#include "fetch/end_time_pager.hpp"
#include "fetch/page_pause.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher::bybit {

namespace {

using nlohmann::json;

constexpr const char *VENUE = "Bybit";

constexpr const char *INSERT_LOCATION = "zolvan::fetcher::bybit::fetch_fundings()::insert_funding";

/// Bybit allows 600 public requests in 5 seconds per address and bans the
/// address for ten minutes or more above it: a page every 8 ms would do;
/// one every 100 ms stays far from a ban that would stop the next run too.
constexpr std::chrono::milliseconds PAGE_PAUSE{100};

/// Bybit's codes for too many requests, a limit of its own reached, and a
/// service restarting.
constexpr int TOO_MANY_VISITS = 10006;
constexpr int LIMIT_REACHED = 10018;
constexpr int SERVICE_RESTARTING = 10016;

bool has_return_code(const json &answer) {
  if (!answer.is_object()) return false;
  const auto code = answer.find("retCode");
  return code != answer.end() && code->is_number_integer();
}

/// The `result` of an answer whose retCode is 0, holding its `list` array.
/// Any other code is an error of Bybit's, whatever else the answer holds (an
/// error keeps an empty `result`).
json result_of(const answer_reader &answer) {
  auto document = answer.parse("retCode", has_return_code);
  const auto &code = document.at("retCode");
  if (code != 0) answer.error_code(code.dump());
  auto result = document.find("result");
  if (result == document.end() || !result->is_object()) answer.invalid("result");
  const auto list = result->find("list");
  if (list == result->end() || !list->is_array()) answer.invalid("list");
  return std::move(*result);
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

/// `text` with each "%XX" turned into its byte, once; nothing when a "%" is
/// not followed by two hexadecimal digits. "+" stays: a cursor is no form.
std::optional<std::string> percent_decoded(const std::string &text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      decoded += text[at];
      continue;
    }
    if (at + 2 >= text.size()) return std::nullopt;
    const auto high = hex_digit(text[at + 1]);
    const auto low = hex_digit(text[at + 2]);
    if (!high || !low) return std::nullopt;
    decoded += static_cast<char>(*high * 16 + *low);
    at += 2;
  }
  return decoded;
}

/// Bybit gives a contract's funding interval in minutes.
constexpr double MINUTES_PER_HOUR = 60;

bool is_perpetual(const std::string &contract_type) {
  return contract_type == "LinearPerpetual" || contract_type == "InversePerpetual";
}

/// Every perpetual of `category`, page by page as the cursors lead, with the
/// pause after each page that the histories keep.
contract_list read_contract_list(http::connection_pool &connections, const std::string &url,
                                 const std::string &category) {
  contract_list listed;
  std::string cursor;
  for (;;) {
    http::string_map parameters{{"category", category}, {"limit", "1000"}};
    if (!cursor.empty()) parameters.emplace("cursor", cursor);
    auto page = read_contract_page(http::get(connections, url, parameters, {}).body, category);
    for (auto &[symbol, contract] : page.contracts)
      add_listed(listed, symbol, std::move(contract));
    pause_after_page(PAGE_PAUSE);
    if (page.last) return listed;
    cursor = std::move(page.next_cursor);
  }
}

/// `category` is "inverse" or "linear", as Bybit names its contract kinds.
funding_api category_at(const std::string &category, const std::string &host,
                        http::connection_pool &connections) {
  return {
      "bybit " + category,
      "Fetching Bybit " + category + " contracts list from Bybit API endpoint...",
      FETCH_LOCATION,
      INSERT_LOCATION,
      [&connections, url = "https://" + host + "/v5/market/instruments-info", category] {
        return read_contract_list(connections, url, category);
      },
      refused_by_venue,
      [&connections, url = "https://" + host + "/v5/market/funding/history",
       category](const std::string &symbol, const fetch_window &window) {
        return std::make_unique<end_time_pager>(
            window, PAGE_PAUSE,
            [&connections, url, category, symbol](std::int64_t end_milliseconds) {
              return http::get(connections, url,
                               {{"category", category},
                                {"symbol", symbol},
                                {"endTime", std::to_string(end_milliseconds)},
                                {"limit", "200"}},
                               {});
            },
            [symbol](const http::response &answer) {
              return read_funding_page(answer.body, symbol);
            });
      },
  };
}

} // namespace

std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections) {
  return {category_at("inverse", hosts.at(0), connections),
          category_at("linear", hosts.at(0), connections)};
}

bool refused_by_venue(const http::response &answer) {
  if (refused_by_any_venue(answer)) return true;
  const auto document = json::parse(answer.body, nullptr, false);
  if (!has_return_code(document)) return false;
  const auto code = document["retCode"].get<std::int64_t>();
  return code == TOO_MANY_VISITS || code == LIMIT_REACHED || code == SERVICE_RESTARTING;
}

contract_page read_contract_page(const std::string &body, const std::string &category) {
  const answer_reader answer(VENUE, body, JSON_PARSE_LOCATION);
  const auto result = result_of(answer);
  const auto cursor = percent_decoded(answer.string(result, "nextPageCursor"));
  if (!cursor) answer.invalid("nextPageCursor");

  contract_page page;
  const auto &list = result.at("list");
  for (const auto &instrument : list) {
    const auto &symbol = answer.string(instrument, "symbol");
    const auto &type = answer.string(instrument, "contractType");
    const auto &status = answer.string(instrument, "status");
    const bool perpetual = is_perpetual(type);
    add_listed(page.contracts, symbol,
               {status != "Trading",
                perpetual,
                {perpetual, listed_text(instrument, "baseCoin"),
                 listed_text(instrument, "quoteCoin"), listed_text(instrument, "settleCoin"),
                 category, listed_hours(instrument, "fundingInterval", MINUTES_PER_HOUR), status}});
  }
  page.next_cursor = *cursor;
  page.last = list.empty() || page.next_cursor.empty();
  return page;
}

std::vector<funding_row> read_funding_page(const std::string &body, const std::string &symbol) {
  const answer_reader answer(VENUE, body, FETCH_LOCATION);
  const auto result = result_of(answer);
  const auto &list = result.at("list");
  std::vector<funding_row> rows(list.size());
  std::transform(list.begin(), list.end(), rows.begin(), [&](const json &row) {
    answer.check_symbol(row, "symbol", symbol);
    return funding_row{answer.milliseconds(row, "fundingRateTimestamp"),
                       answer.decimal(row, "fundingRate")};
  });
  return rows;
}

} // namespace zolvan::fetcher::bybit
