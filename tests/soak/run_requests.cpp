#include "soak/run_requests.hpp"

#include <map>
#include <utility>

#include "support/mock_exchange.hpp"

namespace zolvan::testing::soak {

namespace {

using nlohmann::json;

constexpr const char *BYBIT_PREFIX = "bybit ";
constexpr const char *BITGET_PREFIX = "bitget ";
constexpr const char *GATE_PREFIX = "gate ";
constexpr const char *GATE_PATH = "/api/v4/futures/";

/// A GET: its API, whether it asks for a list, and its contract.
run_request read_get(const logged_request &logged) {
  run_request request;
  const auto path = logged.path();
  auto query = logged.query();
  for (const std::string api : {"dapi", "fapi"}) {
    if (logged.target == exchange_info_target(api)) {
      request.api = api;
      request.list = true;
    } else if (path == "/" + api + "/v1/fundingRate") {
      request.api = api;
      request.symbol = query["symbol"];
    }
  }
  if (logged.target == okx_instruments_target()) {
    request.api = "okx";
    request.list = true;
  } else if (path == "/api/v5/public/funding-rate-history") {
    request.api = "okx";
    request.symbol = query["instId"];
  } else if (path == "/v5/market/instruments-info") {
    request.api = BYBIT_PREFIX + query["category"];
    request.list = true;
    request.list_cursor = query.contains("cursor");
  } else if (path == "/v5/market/funding/history") {
    request.api = BYBIT_PREFIX + query["category"];
    request.symbol = query["symbol"];
  } else if (path == "/api/v2/mix/market/contracts") {
    request.api = BITGET_PREFIX + query["productType"];
    request.list = true;
  } else if (path == "/api/v2/mix/market/history-fund-rate") {
    request.api = BITGET_PREFIX + query["productType"];
    request.symbol = query["symbol"];
  } else if (path.starts_with(GATE_PATH)) {
    // /api/v4/futures/SETTLE/contracts or /funding_rate
    const auto settle_and_endpoint = path.substr(std::string(GATE_PATH).size());
    const auto slash = settle_and_endpoint.find('/');
    request.api = GATE_PREFIX + settle_and_endpoint.substr(0, slash);
    request.list = settle_and_endpoint.substr(slash + 1) == "contracts";
    if (!request.list) request.symbol = query["contract"];
  }
  return request;
}

/// A POST to Hyperliquid's /info, read from its body.
run_request read_post(const logged_request &logged, const std::string &body) {
  run_request request;
  if (logged.path() != "/info") return request;
  const auto asked = json::parse(body, nullptr, false);
  if (!asked.is_object()) return request;
  request.api = "hyperliquid";
  request.list = asked.value("type", "") == "meta";
  if (!request.list && asked.contains("coin") && asked["coin"].is_string())
    request.symbol = asked["coin"].get<std::string>();
  return request;
}

} // namespace

std::vector<run_request> read_run_requests(const mock_exchange &mock) {
  const auto logged = mock.requests();
  const auto bodies = mock.posted_bodies();
  std::vector<run_request> requests;
  std::size_t posts = 0;
  std::map<std::pair<std::string, std::string>, int> pages;
  for (const auto &each : logged) {
    auto request = each.method == "POST"
                       ? read_post(each, posts < bodies.size() ? bodies[posts] : std::string())
                       : read_get(each);
    if (each.method == "POST") ++posts;
    request.number = static_cast<int>(requests.size()) + 1;
    if (!request.api.empty() && !request.list)
      request.page = ++pages[{request.api, request.symbol}];
    requests.push_back(std::move(request));
  }
  return requests;
}

bool fault_selector::matches(const run_request &asked) const {
  return (request == 0 || request == asked.number) && (api.empty() || api == asked.api) &&
         (!list || *list == asked.list) && (symbol.empty() || symbol == asked.symbol) &&
         (page == 0 || page == asked.page);
}

json fault_selector::mock_selectors() const {
  json rule = json::object();
  if (request != 0) rule["request"] = request;
  if (!api.empty()) {
    // Each API's name and endpoints in the mock's terms: a list's, a history's.
    static const std::map<std::string, std::pair<std::string, std::string>> ENDPOINTS{
        {"dapi", {"exchangeInfo", "fundingRate"}},
        {"fapi", {"exchangeInfo", "fundingRate"}},
        {"okx", {"instruments", "funding-rate-history"}},
        {"bybit", {"instruments-info", "funding-history"}},
        {"hyperliquid", {"meta", "fundingHistory"}},
        {"bitget", {"contracts", "history-fund-rate"}},
        {"gate", {"contracts", "funding_rate"}}};
    std::string name = api;
    if (api.starts_with(BYBIT_PREFIX)) {
      name = "bybit";
      rule["category"] = api.substr(std::string(BYBIT_PREFIX).size());
    }
    if (api.starts_with(BITGET_PREFIX)) {
      name = "bitget";
      rule["category"] = api.substr(std::string(BITGET_PREFIX).size());
    }
    if (api.starts_with(GATE_PREFIX)) {
      name = "gate";
      rule["category"] = api.substr(std::string(GATE_PREFIX).size());
    }
    rule["api"] = name;
    if (list) {
      const auto &endpoints = ENDPOINTS.at(name);
      rule["endpoint"] = *list ? endpoints.first : endpoints.second;
    }
  }
  if (!symbol.empty()) rule["symbol"] = symbol;
  if (page != 0) rule["page"] = page;
  return rule;
}

answer_effect effect_of(fault_kind kind, const run_request &request) {
  switch (kind) {
  case fault_kind::slow_page:
    return answer_effect::normal;
  case fault_kind::truncated_page:
  case fault_kind::symbol_refused:
  case fault_kind::unreadable_row:
  case fault_kind::every_symbol_refused:
    return request.list ? answer_effect::venue_failure : answer_effect::symbol_failure;
  default:
    return answer_effect::venue_failure;
  }
}

} // namespace zolvan::testing::soak
