// dozozur_soak DAYS [SEED]: simulates DAYS days of the daily job under random
// faults (see soak.hpp) and prints its figures; exit status 1 when a check
// fails, with the seed that replays the failure. Without a seed, one is drawn.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "soak/soak.hpp"

namespace {

using namespace zolvan::testing::soak;

// Reached only when run_soak returned, so these figures always describe a soak whose checks all
// held; a failed check throws past this to main's handler.
void print_figures(const soak_figures &figures, std::chrono::seconds wall) {
  std::cout << fmt::format("Runs: {} (daily {}, final clean run {}), {} with a reader beside\n",
                           figures.runs(), figures.daily_runs, figures.final_runs, figures.readers);
  std::cout << fmt::format("Days without a run: {} skipped, {} in outages\n", figures.days_skipped,
                           figures.days_in_outages);
  std::string faults;
  int total = 0;
  // Walks the full list of kinds instead of the map, so a kind that never struck still shows, with
  // 0. Skipped days are in this total too, since run_soak counts them as injected.
  for (const auto kind : ALL_FAULT_KINDS) {
    const auto found = figures.injected.find(kind);
    const int count = found == figures.injected.end() ? 0 : found->second;
    total += count;
    faults += fmt::format("{}{} {}", faults.empty() ? "" : ", ", fault_name(kind), count);
  }
  std::cout << fmt::format("Faults injected: {} ({})\n", total, faults);
  std::string checks;
  // Reused for the checks, so it must restart at 0 or the faults would be added in.
  total = 0;
  for (const auto &[check, count] : figures.checks_passed) {
    total += count;
    checks += fmt::format("{}{} {}", checks.empty() ? "" : ", ", check, count);
  }
  std::cout << fmt::format("Checks passed: {} ({})\n", total, checks);
  std::string alerts;
  // Counts reasons, not runs: one audit with two stale contracts adds 2 to "stale".
  for (const auto &[reason, count] : figures.alerts)
    alerts += fmt::format("{}{} {}", alerts.empty() ? "" : ", ", reason, count);
  std::cout << fmt::format("Audits that alerted (status 1), by reason: {}\n",
                           alerts.empty() ? "none" : alerts);
  // Fixed text, true because the final run meets no planned fault and throws unless it leaves the
  // store complete.
  std::cout << fmt::format(
      "End: the store equals the exchange's history ({} rows), audit exit {}\n", figures.final_rows,
      figures.final_status);
  std::cout << fmt::format("Wall time: {} min {} s\n", wall.count() / 60, wall.count() % 60);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: dozozur_soak DAYS [SEED]\n";
    return 2;
  }
  // Text without a leading number gives 0, which the range check turns away.
  const int days = std::atoi(argv[1]);
  if (days < 1 || days > 3000) {
    std::cerr << "DAYS must lie between 1 and 3000 (the test certificates' validity)\n";
    return 2;
  }
  // A given seed that is not a number silently becomes 0.
  const std::uint64_t seed =
      argc == 3 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
  const auto started = std::chrono::steady_clock::now();
  try {
    const auto figures = run_soak(days, seed, std::cout);
    print_figures(figures, std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - started));
    return 0;
  } catch (const std::exception &failure) {
    std::cout << "FAILED: " << failure.what() << "\n";
    // The plan is drawn from both values, so both are needed to repeat it; the simulated dates
    // still start from the current clock.
    std::cout << fmt::format("Replay: bench/soak.sh {} {}\n", days, seed);
    return 1;
  }
}
