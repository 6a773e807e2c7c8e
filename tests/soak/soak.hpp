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
  int backfill_runs = 0;
  int daily_runs = 0;
  int final_runs = 0;
  int days_skipped = 0;
  int days_in_outages = 0;
  std::map<fault_kind, int> injected;
  std::map<std::string, int> checks_passed;
  std::size_t final_rows = 0;

  int runs() const { return backfill_runs + daily_runs + final_runs; }
};

/// A check that did not hold, with what the run printed.
class soak_failure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Simulates `days` days of the daily job against the mock exchange, whose
/// clock moves a day per run while the tool's clock is moved with it: a first
/// backfill with a period start (run again by hand until it ends without a
/// failure, as an operator would), then one run a day without period bounds,
/// with the faults `plan_days(days, seed)` draws. After every run the store
/// must be a sound file holding only true rows, none of those stored before
/// lost, and the audit's exit status must tell whether it has a hole or a
/// stale symbol; a run that reports no failure must leave the whole history
/// stored. At the end one clean run must leave the store equal to the
/// exchange's history, its audit ending with 0. A day's line goes to `progress`; a check that fails
/// throws soak_failure.
soak_figures run_soak(int days, std::uint64_t seed, std::ostream &progress);

} // namespace zolvan::testing::soak
