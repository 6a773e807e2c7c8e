#include "soak/simulated_exchange.hpp"

#include <algorithm>

#include "support/mock_exchange.hpp"

namespace zolvan::testing::soak {

namespace {

using nlohmann::json;

constexpr std::int64_t HOUR_MS = 3'600'000;
constexpr const char *TRADING = "TRADING";
constexpr const char *SETTLING = "SETTLING";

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

} // namespace

const std::map<std::string, list_source> &list_sources() {
  static const std::map<std::string, list_source> sources{{"dapi", {BINANCE, TRADING}},
                                                          {"fapi", {BINANCE, TRADING}},
                                                          {"okx", {OKX, "live"}},
                                                          {"bybit inverse", {BYBIT, "Trading"}},
                                                          {"bybit linear", {BYBIT, "Trading"}}};
  return sources;
}

simulated_exchange::simulated_exchange(std::int64_t start_ms, int days)
    : start_ms_(start_ms), days_(days) {}

int simulated_exchange::day_at(int fraction_in_tenths, int at_least) const {
  return std::max(at_least, days_ * fraction_in_tenths / 10);
}

std::map<std::string, contract_list> simulated_exchange::lists_on(int day) const {
  contract_list dapi{{"BTCUSD_991231", TRADING}, {"BTCUSD_PERP", TRADING}};
  const int delisted = day_at(6, 1);
  if (day < delisted)
    dapi["ETHUSD_PERP"] = TRADING;
  else if (day < day_at(8, delisted + 1))
    dapi["ETHUSD_PERP"] = SETTLING; // still listed a while, its history stopped
  contract_list fapi{{"BTCUSDT", TRADING}, {"SOLUSDT", TRADING}};
  if (day >= day_at(4, 1)) fapi["ETHUSDT"] = TRADING;
  // Bybit's BTCUSDT beside Binance's: the store must keep them apart.
  return {{"dapi", dapi},
          {"fapi", fapi},
          {"okx", {{"BTC-USDT-SWAP", "live"}}},
          {"bybit inverse", {}},
          {"bybit linear", {{"BTCUSDT", "Trading"}}}};
}

json simulated_exchange::mock_config_at(int day, const std::vector<answer_fault> &faults) const {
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
  std::vector<json> dapi{btcusd_perp,
                         // Delivered, never funded: listed, and asked for daily, as
                         // nothing is ever stored for it.
                         delivery("BTCUSD_991231")};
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
  for (const auto &fault : faults) {
    json rule{{"request", fault.request}};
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
                     " Server Error</title></head><body><center><h1>" +
                     std::to_string(fault.status) + " Server Error</h1></center></body></html>";
      break;
    case fault_kind::too_many_requests:
      rule["kind"] = "too_many_requests";
      break;
    case fault_kind::slow_page:
      rule["kind"] = "slow";
      rule["seconds"] = fault.seconds;
      break;
    default:
      continue; // not a fault of the answers
    }
    rules.push_back(rule);
  }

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
  config["nowMs"] = run_ms(day);
  return config;
}

std::vector<std::string> simulated_exchange::symbol_filters() {
  return {"btc", "eth", "sol"};
}

} // namespace zolvan::testing::soak
