#include "venues/bitget.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "fetch/answer_reader.hpp"
#include "fetch/contract_fields.hpp"
#include "fetch/page_number_pager.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher::bitget {

namespace {

using nlohmann::json;

constexpr const char *VENUE = "Bitget";

constexpr const char *INSERT_LOCATION = "zolvan::fetcher::bitget::fetch_fundings()::insert_funding";

/// Bitget allows 20 requests a second per address on each market endpoint:
/// a page every 50 ms. Twice that leaves room for a slow clock or a retry.
constexpr std::chrono::milliseconds PAGE_PAUSE{100};

/// The most rows Bitget sends in one history page.
constexpr const char *PAGE_ROWS = "100";

constexpr const char *SUCCESS = "00000";

/// The code of Bitget's limit, and those it answers while a release is out
/// (Tuesday to Thursday afternoons in Singapore): the next request meets
/// them too.
constexpr std::array<const char *, 4> REFUSALS{"429", "45001", "40725", "40808"};

/// The statuses of a contract whose positions still pay funding.
constexpr std::array<const char *, 3> TRADING{"normal", "limit_open", "restrictedAPI"};

bool has_code(const json &answer) {
  const auto *code = string_member(answer, "code");
  return code && !code->empty() &&
         std::all_of(code->begin(), code->end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The `data` array of an answer whose code is "00000". Any other code is an
/// error of Bitget's, whatever the HTTP status (it sends its errors with 200
/// as readily as with 400) and whatever else the answer holds. requestTime,
/// a number today and a string in older answers, is not read.
json data_of(const answer_reader &answer) {
  auto document = answer.parse("code", has_code);
  const auto &code = document.at("code").get_ref<const std::string &>();
  if (code != SUCCESS) answer.error_code(code);
  auto data = document.find("data");
  if (data == document.end() || !data->is_array()) answer.invalid("data");
  return std::move(*data);
}

bool is_one_of(const std::string &text, const auto &texts) {
  return std::any_of(texts.begin(), texts.end(), [&](const char *each) { return text == each; });
}

/// The settlement currency: the one coin of supportMarginCoins; nothing
/// when it lists none or several.
std::optional<std::string> only_margin_coin(const json &contract) {
  const auto coins = contract.find("supportMarginCoins");
  if (coins == contract.end() || !coins->is_array() || coins->size() != 1 ||
      !coins->front().is_string() || coins->front().get_ref<const std::string &>().empty())
    return std::nullopt;
  return coins->front().get<std::string>();
}

/// `product_type` is "USDT-FUTURES", "COIN-FUTURES" or "USDC-FUTURES", as
/// Bitget names its kinds of contract.
funding_api product_type_at(const std::string &product_type, const std::string &host,
                            http::connection_pool &connections) {
  return {
      "bitget " + product_type,
      "Fetching Bitget " + product_type + " contracts list from Bitget API endpoint...",
      FETCH_LOCATION,
      INSERT_LOCATION,
      [&connections, url = "https://" + host + "/api/v2/mix/market/contracts", product_type] {
        return read_contract_list(
            http::get(connections, url, {{"productType", product_type}}, {}).body,
            product_type == "COIN-FUTURES" ? "inverse" : "linear");
      },
      refused_by_venue,
      [&connections, url = "https://" + host + "/api/v2/mix/market/history-fund-rate",
       product_type](const std::string &symbol, const fetch_window &window) {
        // No request names a time: page 1 holds the newest rows, each next
        // number the rows before.
        return std::make_unique<page_number_pager>(
            window, PAGE_PAUSE,
            [&connections, url, product_type, symbol](int page_number) {
              return http::get(connections, url,
                               {{"symbol", symbol},
                                {"productType", product_type},
                                {"pageSize", PAGE_ROWS},
                                {"pageNo", std::to_string(page_number)}},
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
  const auto &host = hosts.at(0);
  return {product_type_at("USDT-FUTURES", host, connections),
          product_type_at("COIN-FUTURES", host, connections),
          product_type_at("USDC-FUTURES", host, connections)};
}

bool refused_by_venue(const http::response &answer) {
  if (refused_by_any_venue(answer)) return true;
  const auto document = json::parse(answer.body, nullptr, false);
  return has_code(document) && is_one_of(document["code"].get<std::string>(), REFUSALS);
}

contract_list read_contract_list(const std::string &body, const char *kind) {
  const answer_reader answer(VENUE, body, JSON_PARSE_LOCATION);
  contract_list listed;
  for (const auto &contract : data_of(answer)) {
    const auto &symbol = answer.string(contract, "symbol");
    // Delivery contracts pay no funding: no filter selects them.
    const bool perpetual = answer.string(contract, "symbolType") == "perpetual";
    const auto &status = answer.string(contract, "symbolStatus");
    add_listed(
        listed, symbol,
        {!is_one_of(status, TRADING),
         perpetual,
         {perpetual, listed_text(contract, "baseCoin"), listed_text(contract, "quoteCoin"),
          only_margin_coin(contract), kind, listed_hours(contract, "fundInterval", 1), status}});
  }
  return listed;
}

std::vector<funding_row> read_funding_page(const std::string &body, const std::string &symbol) {
  const answer_reader answer(VENUE, body, FETCH_LOCATION);
  const auto data = data_of(answer);
  std::vector<funding_row> rows(data.size());
  std::transform(data.begin(), data.end(), rows.begin(), [&](const json &row) {
    if (answer.string(row, "symbol") != symbol) answer.invalid("symbol");
    return funding_row{answer.milliseconds(row, "fundingTime"), answer.decimal(row, "fundingRate")};
  });
  return rows;
}

} // namespace zolvan::fetcher::bitget
