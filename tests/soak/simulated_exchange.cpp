#include "soak/simulated_exchange.hpp"

#include <algorithm>

#include "support/mock_exchange.hpp"

namespace zolvan::testing::soak {

namespace {

using nlohmann::json;

/// A perpetual whose history grows with the days: its first funding at
/// `first_ms`, then one every `hours` (until an interval change).
json growing_perpetual(const std::string &symbol, std::int64_t first_ms, int hours,
                       const std::vector<int> &jitter_ms) {
  return {{"symbol", symbol},
          {"firstFundingTime", first_ms},
          {"intervalHours", hours},
          {"jitterMs", jitter_ms}};
}

// Real funding times come milliseconds late, now and then a second.
const std::vector<int> BTCUSD_PERP_JITTER{0, 3, 1001, 7};
const std::vector<int> BTCUSDT_JITTER{0, 1, 5, 2};
const std::vector<int> SOLUSDT_JITTER{0, 2};

constexpr int BTCUSD_PERP_DAYS_BEFORE = 10;
constexpr int BTCUSDT_DAYS_BEFORE = 20;
// Hourly, with more than one page of history at the first backfill.
constexpr int SOLUSDT_DAYS_BEFORE = 45;

} // namespace

simulated_exchange::simulated_exchange(std::int64_t start_ms, int days)
    : start_ms_(start_ms), days_(days) {}

std::int64_t simulated_exchange::first_funding_ms() const {
  return start_ms_ - SOLUSDT_DAYS_BEFORE * DAY_MS;
}

json simulated_exchange::mock_config_at(int day, const std::vector<answer_fault> &faults) const {
  // BTCUSDT funds every 4 hours through the soak's middle third, as Binance
  // does with a contract in a busy market, then every 8 hours again.
  auto btcusdt =
      growing_perpetual("BTCUSDT", start_ms_ - BTCUSDT_DAYS_BEFORE * DAY_MS, 8, BTCUSDT_JITTER);
  const int four_hourly_from = std::max(1, days_ * 3 / 10);
  const int eight_hourly_again = std::max(four_hourly_from + 1, days_ * 6 / 10);
  btcusdt["intervalChanges"] = {{start_ms_ + four_hourly_from * DAY_MS, 4},
                                {start_ms_ + eight_hourly_again * DAY_MS, 8}};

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

  auto config =
      mock_config({growing_perpetual("BTCUSD_PERP", start_ms_ - BTCUSD_PERP_DAYS_BEFORE * DAY_MS, 8,
                                     BTCUSD_PERP_JITTER),
                   // Delivered, never funded: listed, and asked for by the backfill only.
                   delivery("BTCUSD_991231")},
                  {btcusdt, growing_perpetual("SOLUSDT", start_ms_ - SOLUSDT_DAYS_BEFORE * DAY_MS,
                                              1, SOLUSDT_JITTER)},
                  rules);
  config["nowMs"] = run_ms(day);
  return config;
}

std::vector<std::string> simulated_exchange::symbol_filters() {
  return {"btc", "sol"};
}

} // namespace zolvan::testing::soak
