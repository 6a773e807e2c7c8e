#include "soak/simulated_exchange.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "support/mock_exchange.hpp"

namespace zolvan::testing::soak {

namespace {

using nlohmann::json;

constexpr std::int64_t HOUR_MS = 3'600'000;
constexpr const char *TRADING = "TRADING";
constexpr const char *SETTLING = "SETTLING";
// A delivery contract, never funded, so asked for daily as nothing is ever
// stored for it: listed for the soak's last twentieth only, as the
// quarterlies come and go and as each of its requests costs a second's pause.
constexpr const char *DELIVERY = "BTCUSD_991231";

/// A perpetual whose history grows with the days, one funding every `hours`
/// until an interval change. Real funding times come milliseconds late, now
/// and then a second: `jitter_ms`, in turn.
struct growing_contract {
  const char *symbol; // OKX's instrument id for its swap
  int hours;
  int days_before; // of history before the soak's first day
  std::vector<int> jitter_ms;
};

const growing_contract BTCUSD_PERP{"BTCUSD_PERP", 8, 10, {0, 3, 1001, 7}};
const growing_contract ETHUSD_PERP{"ETHUSD_PERP", 8, 10, {0, 4}};
const growing_contract BTCUSDT{"BTCUSDT", 8, 20, {0, 1, 5, 2}};
// Hourly, with more than one page of history at the first run.
const growing_contract SOLUSDT{"SOLUSDT", 1, 45, {0, 2}};
// Listed part-way through: no history before the soak.
const growing_contract ETHUSDT{"ETHUSDT", 4, 0, {0, 2}};
// Longer than OKX's depth: the first run finds only its last 90 days.
const growing_contract OKX_SWAP{"BTC-USDT-SWAP", 8, 200, {0, 2, 1}};
// More than one page of Bybit's 200 at the first run.
const growing_contract BYBIT_PERPETUAL{"BTCUSDT", 8, 100, {0, 1, 1000, 3}};

// Gate's USDT-settled contract, listed from the soak's third tenth to its
// seventh with 20 days of history before, 4-hourly: Gate refuses a start
// older than 180 days, and the first run that sees it asks from 179 days
// back. Then dropped from the list, as Gate's /contracts stops listing a
// delisted contract.
constexpr const char *GATE_CONTRACT = "BTC_USDT";
constexpr const char *GATE_TRADING = "trading";
constexpr int GATE_HISTORY_DAYS = 20;

/// The mock's entry of `contract`, its first funding at `first_ms`.
json growing_perpetual(const growing_contract &contract, std::int64_t first_ms) {
  return {{"symbol", contract.symbol},
          {"firstFundingTime", first_ms},
          {"intervalHours", contract.hours},
          {"jitterMs", contract.jitter_ms}};
}

// A funding suspended this long: the exchange's own hole, which the audit
// must report while it is recent and then stop reporting.
constexpr int SUSPENSION_HOURS = 72;
// A contract listed part-way through pays its first funding the evening
// before the first run that sees it.
constexpr std::int64_t NEW_LISTING_FIRST_FUNDING_BEFORE_MS = 16 * HOUR_MS;

// Hyperliquid's coin, listed for the soak's first fifth with 30 days of
// history before it: 10 days 8-hourly, as the venue's was until it went
// hourly in 2023, one row as late as the venue's of 2023-05-23 08:00, then
// hourly, now and then minutes late. Then delisted (listed as such, its
// history stopped) and, a tenth of the soak later, dropped from the list.
constexpr const char *HYPERLIQUID_COIN = "SOL";
constexpr const char *HYPERLIQUID_TRADING = "trading";
constexpr const char *HYPERLIQUID_DELISTED = "delisted";
constexpr int HYPERLIQUID_HISTORY_DAYS = 30;
constexpr int HYPERLIQUID_EIGHT_HOURLY_DAYS = 10;
constexpr std::int64_t HYPERLIQUID_LATE_ROW_MS = 23 * 60'000 + 53'040;

// Bitget's perpetual, listed from the soak's middle on: a name Binance lists
// too, which the store keeps apart.
const growing_contract BITGET_PERPETUAL{"SOLUSDT", 4, 0, {0, 1}};
constexpr const char *BITGET_USDT_M = "bitget USDT-FUTURES";
constexpr const char *BITGET_TRADING = "normal";

/// The venue's answer refusing a request about one symbol.
json refusal(const std::string &api, int variant) {
  if (api == "dapi" || api == "fapi")
    return {{"kind", "not_array"},
            {"status", 400},
            {"value", {{"code", -1121}, {"msg", "Invalid symbol."}}}};
  if (api == "okx")
    return {{"kind", "recorded"}, {"file", "okx_error_51001_unknown_instId_2026-09-26.json"}};
  if (api.starts_with("bitget"))
    return {{"kind", "recorded"},
            {"file", "bitget_error_400_40034_unknown_symbol_unverified.json"},
            {"status", 400}};
  if (api == "hyperliquid")
    // A coin without fundings, or a body it cannot read.
    return variant == 0 ? json{{"kind", "recorded"},
                               {"file", "hyperliquid_error_500_unknown_coin_unverified.txt"},
                               {"status", 500}}
                        : json{{"kind", "recorded"},
                               {"file", "hyperliquid_error_422_unknown_type.txt"},
                               {"status", 422}};
  if (api.starts_with("gate"))
    return {{"kind", "recorded"},
            {"file", "gate_error_400_CONTRACT_NOT_FOUND_unverified.json"},
            {"status", 400}};
  return {{"kind", "recorded"}, {"file", "bybit_error_10001_symbol_invalid_2026-09-25.json"}};
}

/// A history page whose newest row, one the tool reads whole, has a rate
/// that is no number, or no time.
json unreadable_row(const std::string &api, int variant) {
  std::string time = "fundingTime";
  std::string rate = "fundingRate";
  int newest = -1; // oldest first
  if (api == "okx") {
    rate = "realizedRate"; // the rate paid, which the tool reads
    newest = 0;
  }
  if (api.starts_with("bybit")) {
    time = "fundingRateTimestamp";
    newest = 0;
  }
  if (api.starts_with("bitget")) newest = 0;
  if (api == "hyperliquid") time = "time";
  if (api.starts_with("gate")) {
    time = "t";
    rate = "r";
    newest = 0;
  }
  json rule{{"kind", "bad_element"}, {"index", newest}};
  if (variant == 0) {
    rule["member"] = rate;
    rule["value"] = "abc";
  } else {
    rule["member"] = time;
    rule["remove"] = true;
  }
  return rule;
}

/// The mock's rule of `fault` on the requests `where` selects.
json answer_rule(const answer_fault &fault, const fault_selector &where, int variant) {
  json rule = where.mock_selectors();
  switch (fault.kind) {
  case fault_kind::cut_connection:
    rule["kind"] = "cut_body";
    break;
  case fault_kind::truncated_page:
    rule["kind"] = "truncated";
    break;
  case fault_kind::html_server_error:
    rule["kind"] = "html_error";
    rule["status"] = fault.status;
    rule["body"] = "<html><head><title>" + std::to_string(fault.status) +
                   " Server Error</title></head><body><center><h1>" + std::to_string(fault.status) +
                   " Server Error</h1></center></body></html>";
    break;
  case fault_kind::too_many_requests:
    rule["kind"] = "too_many_requests";
    break;
  case fault_kind::slow_page:
    rule["kind"] = "slow";
    rule["seconds"] = fault.seconds;
    break;
  case fault_kind::symbol_refused:
  case fault_kind::every_symbol_refused:
    rule.update(refusal(where.api, variant));
    break;
  case fault_kind::unreadable_row:
    rule.update(unreadable_row(where.api, variant));
    break;
  default:
    throw std::logic_error("not a fault of the answers: " + fault_name(fault.kind));
  }
  return rule;
}

} // namespace

const std::map<std::string, list_source> &list_sources() {
  static const std::map<std::string, list_source> sources{
      {"dapi", {BINANCE, TRADING, "binance COIN-M"}},
      {"fapi", {BINANCE, TRADING, "binance USD-M"}},
      {"okx", {OKX, "live", "okx swaps"}},
      {"bybit inverse", {BYBIT, "Trading", "bybit inverse"}},
      {"bybit linear", {BYBIT, "Trading", "bybit linear"}},
      {"hyperliquid", {HYPERLIQUID, HYPERLIQUID_TRADING, "hyperliquid perpetuals"}},
      {BITGET_USDT_M, {BITGET, BITGET_TRADING, BITGET_USDT_M}},
      {"bitget COIN-FUTURES", {BITGET, BITGET_TRADING, "bitget COIN-FUTURES"}},
      {"bitget USDC-FUTURES", {BITGET, BITGET_TRADING, "bitget USDC-FUTURES"}},
      {"gate usdt", {GATE, GATE_TRADING, "gate usdt"}},
      {"gate btc", {GATE, GATE_TRADING, "gate btc"}}};
  return sources;
}

simulated_exchange::simulated_exchange(std::int64_t start_ms, int days)
    : start_ms_(start_ms), days_(days) {}

int simulated_exchange::day_at(int fraction_in_tenths, int at_least) const {
  return std::max(at_least, days_ * fraction_in_tenths / 10);
}

std::map<std::string, contract_list> simulated_exchange::lists_on(int day) const {
  contract_list dapi{{"BTCUSD_PERP", TRADING}};
  if (day >= std::max(1, days_ * 19 / 20)) dapi[DELIVERY] = TRADING;
  const int delisted = day_at(6, 1);
  if (day < delisted)
    dapi["ETHUSD_PERP"] = TRADING;
  else if (day < day_at(8, delisted + 1))
    dapi["ETHUSD_PERP"] = SETTLING; // still listed a while, its history stopped
  contract_list fapi{{"BTCUSDT", TRADING}, {"SOLUSDT", TRADING}};
  if (day >= day_at(4, 1)) fapi["ETHUSDT"] = TRADING;
  contract_list hyperliquid;
  if (day < coin_delisted_day())
    hyperliquid[HYPERLIQUID_COIN] = HYPERLIQUID_TRADING;
  else if (day < day_at(3, coin_delisted_day() + 1))
    hyperliquid[HYPERLIQUID_COIN] = HYPERLIQUID_DELISTED;
  contract_list bitget;
  if (day >= bitget_listed_day()) bitget[BITGET_PERPETUAL.symbol] = BITGET_TRADING;
  contract_list gate_usdt;
  if (day >= gate_listed_day() && day < day_at(7, gate_listed_day() + 1))
    gate_usdt[GATE_CONTRACT] = GATE_TRADING;
  // Bybit's BTCUSDT beside Binance's: the store must keep them apart.
  return {{"dapi", dapi},
          {"fapi", fapi},
          {"okx", {{"BTC-USDT-SWAP", "live"}}},
          {"bybit inverse", {}},
          {"bybit linear", {{"BTCUSDT", "Trading"}}},
          {"hyperliquid", hyperliquid},
          {BITGET_USDT_M, bitget},
          {"bitget COIN-FUTURES", {}},
          {"bitget USDC-FUTURES", {}},
          {"gate usdt", gate_usdt},
          {"gate btc", {}}};
}

int simulated_exchange::gate_listed_day() const {
  return day_at(3, 1);
}

std::vector<placed_fault>
simulated_exchange::place_faults(int day, const std::vector<answer_fault> &faults) const {
  std::vector<std::pair<std::string, std::string>> funded;
  std::vector<std::string> apis;
  for (const auto &[api, list] : lists_on(day)) {
    if (!list.empty()) apis.push_back(api);
    for (const auto &[symbol, status] : list)
      if (symbol != DELIVERY) funded.emplace_back(api, symbol);
  }
  std::vector<placed_fault> placed;
  for (const auto &fault : faults) {
    placed_fault where_it_falls{fault, {}, "", {}};
    auto &where = where_it_falls.where;
    // Which of the venue's forms a fault takes, drawn with its pick.
    int variant = 0;
    switch (fault.place) {
    case fault_place::nth_request:
      where.request = fault.request;
      where_it_falls.place = fmt::format("at request {}", fault.request);
      break;
    case fault_place::hyperliquid_list:
      where = {0, "hyperliquid", true, "", 0};
      where_it_falls.place = "on Hyperliquid's list";
      break;
    case fault_place::hyperliquid_history:
      where = {0, "hyperliquid", false, "", 1};
      where_it_falls.place = "on Hyperliquid's first history page";
      break;
    case fault_place::one_contract: {
      const auto count = static_cast<int>(funded.size());
      const auto &[api, symbol] = funded[static_cast<std::size_t>(fault.pick % count)];
      variant = fault.pick / count % 2;
      where = {0, api, false, symbol, 1};
      where_it_falls.place = fmt::format("on {} {}'s first page", api, symbol);
      break;
    }
    case fault_place::one_api: {
      const auto count = static_cast<int>(apis.size());
      where = {0, apis[static_cast<std::size_t>(fault.pick % count)], false, "", 0};
      variant = fault.pick / count % 2;
      where_it_falls.place = fmt::format("on every {} history page", where.api);
      break;
    }
    }
    where_it_falls.rule = answer_rule(fault, where, variant);
    placed.push_back(std::move(where_it_falls));
  }
  return placed;
}

json simulated_exchange::mock_config_at(int day, const std::vector<placed_fault> &faults) const {
  const auto grown_before_start = [&](const growing_contract &contract) {
    return growing_perpetual(contract, start_ms_ - contract.days_before * DAY_MS);
  };
  // Binance's BTCUSDT funds every 4 hours through the soak's middle third, as Binance
  // does with a contract in a busy market, then every 8 hours again.
  auto btcusdt = grown_before_start(BTCUSDT);
  const int four_hourly_from = day_at(3, 1);
  const int eight_hourly_again = day_at(6, four_hourly_from + 1);
  btcusdt["intervalChanges"] = {{start_ms_ + four_hourly_from * DAY_MS, 4},
                                {start_ms_ + eight_hourly_again * DAY_MS, 8}};

  // BTCUSD_PERP's funding at the midnight halfway through is followed by the
  // next one three days later.
  auto btcusd_perp = grown_before_start(BTCUSD_PERP);
  const auto suspended = start_ms_ + day_at(5, 1) * DAY_MS;
  btcusd_perp["intervalChanges"] = {{suspended, SUSPENSION_HOURS}, {suspended + 1, 8}};

  const auto lists = lists_on(day);
  std::vector<json> dapi{btcusd_perp};
  if (lists.at("dapi").contains(DELIVERY)) dapi.push_back(delivery(DELIVERY));
  const auto eth_perp = lists.at("dapi").find("ETHUSD_PERP");
  if (eth_perp != lists.at("dapi").end()) {
    const auto first = start_ms_ - ETHUSD_PERP.days_before * DAY_MS;
    auto contract = growing_perpetual(ETHUSD_PERP, first);
    if (eth_perp->second == SETTLING) {
      // Its last funding was paid before the midnight of its delisting.
      contract["status"] = SETTLING;
      contract["count"] = (start_ms_ + day_at(6, 1) * DAY_MS - first) / (8 * HOUR_MS);
    }
    dapi.push_back(contract);
  }

  std::vector<json> fapi{btcusdt, grown_before_start(SOLUSDT)};
  if (lists.at("fapi").contains("ETHUSDT"))
    fapi.push_back(growing_perpetual(ETHUSDT, start_ms_ + day_at(4, 1) * DAY_MS -
                                                  NEW_LISTING_FIRST_FUNDING_BEFORE_MS));

  std::vector<json> rules;
  for (const auto &fault : faults)
    rules.push_back(fault.rule);

  // Bybit's BTCUSDT funds every 4 hours from halfway through to 80%, out of
  // step with Binance's.
  auto bybit_btcusdt = grown_before_start(BYBIT_PERPETUAL);
  const int bybit_four_hourly_from = day_at(5, 1);
  bybit_btcusdt["intervalChanges"] = {
      {start_ms_ + bybit_four_hourly_from * DAY_MS, 4},
      {start_ms_ + day_at(8, bybit_four_hourly_from + 1) * DAY_MS, 8}};
  auto okx_swap = grown_before_start(OKX_SWAP);
  // OKX names its contracts by instrument id.
  okx_swap["instId"] = okx_swap["symbol"];
  okx_swap.erase("symbol");

  auto config = with_venues(mock_config(dapi, fapi, rules), {okx_swap}, {}, {bybit_btcusdt});
  config["okx"]["depthDays"] = OKX_DEPTH_MS / DAY_MS;
  std::vector<json> coins;
  const auto coin = lists.at("hyperliquid").find(HYPERLIQUID_COIN);
  if (coin != lists.at("hyperliquid").end()) {
    const auto first = start_ms_ - HYPERLIQUID_HISTORY_DAYS * DAY_MS;
    const auto hourly_from = first + HYPERLIQUID_EIGHT_HOURLY_DAYS * DAY_MS;
    json entry{{"name", HYPERLIQUID_COIN},
               {"firstFundingTime", first},
               {"intervalHours", 8},
               {"intervalChanges", json::array({json::array({hourly_from, 1})})},
               {"jitterMs", {0, 59, 2}},
               {"late",
                {{first + 5 * 8 * HOUR_MS, HYPERLIQUID_LATE_ROW_MS},
                 {hourly_from + 5 * HOUR_MS, 130'000},
                 {hourly_from + 200 * HOUR_MS, 45'000}}}};
    if (coin->second == HYPERLIQUID_DELISTED) {
      // Its last funding was paid before the midnight of its delisting.
      const auto delisted = start_ms_ + coin_delisted_day() * DAY_MS;
      entry["isDelisted"] = true;
      entry["count"] = HYPERLIQUID_EIGHT_HOURLY_DAYS * 24 / 8 + (delisted - hourly_from) / HOUR_MS;
    }
    coins.push_back(entry);
  }
  config = with_hyperliquid(config, coins);
  std::vector<json> bitget;
  if (lists.at(BITGET_USDT_M).contains(BITGET_PERPETUAL.symbol))
    bitget.push_back(growing_perpetual(BITGET_PERPETUAL, start_ms_ + bitget_listed_day() * DAY_MS -
                                                             NEW_LISTING_FIRST_FUNDING_BEFORE_MS));
  config = with_bitget(config, bitget, {}, {});
  std::vector<json> gate_usdt;
  if (lists.at("gate usdt").contains(GATE_CONTRACT))
    gate_usdt.push_back(
        {{"name", GATE_CONTRACT},
         {"firstFundingTime", start_ms_ + (gate_listed_day() - GATE_HISTORY_DAYS) * DAY_MS},
         {"intervalHours", 4}});
  config = with_gate(config, gate_usdt, {});
  config["nowMs"] = run_ms(day);
  return config;
}

std::vector<std::string> simulated_exchange::symbol_filters() {
  return {"btc", "eth", "sol"};
}

} // namespace zolvan::testing::soak
