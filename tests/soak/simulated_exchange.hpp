#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "soak/run_requests.hpp"
#include "soak/soak_plan.hpp"

namespace zolvan::testing::soak {

inline constexpr std::int64_t DAY_MS = 24 * 3'600'000LL;
// The daily job runs at 00:30 UTC, after the midnight funding.
inline constexpr std::int64_t RUN_TIME_OF_DAY_MS = 30 * 60'000LL;

/// The store's numbers of the venues.
inline constexpr int BINANCE = 1;
inline constexpr int OKX = 2;
inline constexpr int BYBIT = 3;
inline constexpr int HYPERLIQUID = 4;
inline constexpr int BITGET = 5;
inline constexpr int GATE = 6;

/// OKX serves the fundings of its last 90 days only.
inline constexpr std::int64_t OKX_DEPTH_MS = 90 * DAY_MS;

/// What one contract list says on a day: each listed symbol and its status
/// as the venue writes it ("TRADING", or "SETTLING" once delisted, on
/// Binance; OKX's "live"; Bybit's "Trading"; on Hyperliquid "trading", or
/// "delisted" for a coin its list marks so; Bitget's "normal"; Gate's
/// "trading").
using contract_list = std::map<std::string, std::string>;

/// The contract lists the daily job reads, one per API the tool fetches:
/// Binance's "dapi" and "fapi", OKX's "okx", Bybit's "bybit inverse" and
/// "bybit linear", "hyperliquid", Bitget's "bitget USDT-FUTURES", "bitget
/// COIN-FUTURES" and "bitget USDC-FUTURES", and Gate's "gate usdt" and
/// "gate btc".
struct list_source {
  int exchange;           // the store's number of its venue
  std::string trading;    // the status of a contract that trades
  std::string fetched_as; // the API's name in the tool's log
};
const std::map<std::string, list_source> &list_sources();

/// An answer fault where it falls on a day: the requests it answers, and
/// the mock's rule that gives its answer.
struct placed_fault {
  answer_fault fault;
  fault_selector where;
  std::string place; // "at request 3", "on fapi SOLUSDT's first page"
  nlohmann::json rule;
};

/// The exchange of a soak: contracts of Binance's two APIs, an OKX swap, a
/// Bybit perpetual, a Hyperliquid coin and a Gate contract, whose histories grow with the
/// simulated days, as the real ones do. Two change their funding interval and
/// back, one is suspended for three days (a hole the exchange itself has), one
/// is listed part-way through and one is delisted and later dropped from its
/// list; OKX serves only its last 90 days. The Hyperliquid coin, 8-hourly then
/// hourly with a few late rows, is listed for the first fifth only (each of
/// its requests costs the tool seconds of pauses), then delisted and later
/// dropped from its list. A Bitget perpetual, 4-hourly, is listed from the
/// soak's middle on; a Gate contract, 4-hourly, from the third tenth to the
/// seventh. Day 0 begins at `start_ms`, a UTC midnight.
class simulated_exchange {
public:
  simulated_exchange(std::int64_t start_ms, int days);

  /// When the job runs on `day`.
  std::int64_t run_ms(int day) const { return start_ms_ + day * DAY_MS + RUN_TIME_OF_DAY_MS; }

  /// The contract lists of list_sources() at the run of `day`.
  std::map<std::string, contract_list> lists_on(int day) const;

  /// Where `faults` fall in the run of `day`: a fault on one contract or one
  /// API falls on the one its pick names among those the day lists (the
  /// contracts that pay fundings, the APIs that list a contract), or on
  /// none. In the mock's order: the first that fits a request answers it.
  std::vector<placed_fault> place_faults(int day, const std::vector<answer_fault> &faults) const;

  /// The mock's configuration at the run of `day`, with `faults` in its
  /// answers to that run's requests.
  nlohmann::json mock_config_at(int day, const std::vector<placed_fault> &faults) const;

  /// The tool's symbol filters: they select every contract.
  static std::vector<std::string> symbol_filters();

private:
  int day_at(int fraction_in_tenths, int at_least) const;
  int coin_delisted_day() const { return day_at(2, 1); } // Hyperliquid's
  int bitget_listed_day() const { return day_at(5, 1); }
  int gate_listed_day() const;

  std::int64_t start_ms_;
  int days_;
};

} // namespace zolvan::testing::soak
