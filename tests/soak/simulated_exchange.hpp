#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "soak/soak_plan.hpp"

namespace zolvan::testing::soak {

inline constexpr std::int64_t DAY_MS = 24 * 3'600'000LL;
// The daily job runs at 00:30 UTC, after the midnight funding.
inline constexpr std::int64_t RUN_TIME_OF_DAY_MS = 30 * 60'000LL;

/// The exchange of a soak: a few contracts of both APIs whose histories grow
/// with the simulated days, as the real ones do. Day 0 begins at `start_ms`,
/// a UTC midnight.
class simulated_exchange {
public:
  simulated_exchange(std::int64_t start_ms, int days);

  /// When the job runs on `day`.
  std::int64_t run_ms(int day) const { return start_ms_ + day * DAY_MS + RUN_TIME_OF_DAY_MS; }

  /// The earliest funding of all contracts: the first backfill's start.
  std::int64_t first_funding_ms() const;

  /// The mock's configuration at the run of `day`, with `faults` in its
  /// answers to that run's requests.
  nlohmann::json mock_config_at(int day, const std::vector<answer_fault> &faults) const;

  /// The tool's symbol filters: they select every contract.
  static std::vector<std::string> symbol_filters();

private:
  std::int64_t start_ms_;
  int days_;
};

} // namespace zolvan::testing::soak
