#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

#include "soak/soak_plan.hpp"

namespace zolvan::testing::soak {

/// What a soak found: the runs it made, the faults that met a run (or kept
/// it from running), the checks that held, and the store at the end.
struct soak_figures {
  int daily_runs = 0;
  int final_runs = 0;
  int days_skipped = 0;
  int days_in_outages = 0;
  int readers = 0; // runs with a reader beside them
  std::map<fault_kind, int> injected;
  std::map<std::string, int> checks_passed;
  // Why audits ended with status 1, by kind ("nothing stored", "recent
  // gap", "stale"), a run counted once per reason.
  std::map<std::string, int> alerts;
  std::size_t final_rows = 0;
  int final_status = 0;

  int runs() const { return daily_runs + final_runs; }
};

/// A check that did not hold, with what the run printed.
class soak_failure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Simulates `days` days of the daily job against the mock exchange, whose
/// clock moves a day per run while the tool's clock is moved with it: one
/// run a day of the README's daily job over Binance, OKX, Bybit and
/// Hyperliquid (which fetches the whole history of every contract with
/// nothing stored, the first day all of them), with the faults and readers
/// `plan_days(days, seed)` draws. After every run the store must be a sound
/// file holding only true rows, none of those stored before lost and no hole
/// the exchange does not have, and the audit's exit status must say whether
/// something needs a person: a venue with nothing stored, a gap of the last
/// week, or a stale contract that is not known to have stopped trading; a
/// run that reports no failure must leave the whole history stored. Each
/// API's fetch must go as the answers to its requests say: a symbol whose
/// answer failed keeps what it had and the next symbol is asked for, every
/// symbol answered whole is stored whole, a failure of the venue ends the
/// API's fetch and three symbols failing in a row end it with a line that
/// says so. At the end one clean run must leave the store equal to the
/// exchange's history. OKX's history counts only what a run could fetch
/// (see soak.cpp): the fundings OKX served to a run whose fetch of it did
/// not fail; a contract dropped from its list, only what the store had of
/// it. A day's line goes to `progress`; a check that fails throws
/// soak_failure.
soak_figures run_soak(int days, std::uint64_t seed, std::ostream &progress);

} // namespace zolvan::testing::soak
