#include "soak/soak_plan.hpp"

#include <algorithm>
#include <random>

#include <fmt/format.h>

namespace zolvan::testing::soak {

namespace {

// Chances per running day. Several faults may meet on one day.
constexpr double KILL_CHANCE = 0.12;
constexpr double ANSWER_FAULT_CHANCE = 0.08; // for each kind
constexpr double LOCK_CHANCE = 0.06;
constexpr double READER_CHANCE = 0.15;
constexpr double SKIP_CHANCE = 0.05;
// About two outages a year, each longer than the 1000 hourly fundings of one
// page (41.7 days), so that the update after it takes more than one page.
constexpr double OUTAGE_CHANCE = 1.0 / 150;
constexpr int SHORTEST_OUTAGE_DAYS = 42;
constexpr int LONGEST_OUTAGE_DAYS = 56;
// A daily run sends 13 or 14 requests: 7 or 8 to Binance (a second's pause
// per page), then 2 to OKX and 4 to Bybit; request 15 and later ones meet
// only longer runs.
constexpr int LAST_FAULTED_REQUEST = 14;
// A run lasts about 6 seconds, Binance's pages first: kills reach OKX's and
// Bybit's requests too.
constexpr int LATEST_KILL_MS = 6000;
constexpr int LATEST_LOCK_RELEASE_MS = 4000;
// Readers start at any moment of a run and hold their transaction for up to
// 8 seconds: a notebook's query, not a session left open.
constexpr int LATEST_READER_START_MS = 3000;
constexpr int SHORTEST_READ_MS = 1000;
constexpr int LONGEST_READ_MS = 8000;

/// Draws of its own, not the standard distributions, whose results may
/// differ between library versions: a seed must replay anywhere.
class draws {
public:
  explicit draws(std::uint64_t seed) : engine_(seed) {}

  bool chance(double probability) {
    return static_cast<double>(engine_() >> 11) * 0x1p-53 < probability;
  }

  int between(int low, int high) {
    return low + static_cast<int>(engine_() % static_cast<std::uint64_t>(high - low + 1));
  }

private:
  std::mt19937_64 engine_;
};

constexpr int SERVER_ERRORS[] = {500, 502, 503, 504};

std::vector<answer_fault> draw_answer_faults(draws &draw) {
  std::vector<answer_fault> faults;
  std::vector<bool> taken(LAST_FAULTED_REQUEST + 1, false);
  for (const auto kind :
       {fault_kind::cut_connection, fault_kind::truncated_page, fault_kind::html_server_error,
        fault_kind::too_many_requests, fault_kind::slow_page}) {
    const bool drawn = draw.chance(ANSWER_FAULT_CHANCE);
    int request = draw.between(1, LAST_FAULTED_REQUEST);
    const int status = SERVER_ERRORS[draw.between(0, 3)];
    const int seconds = draw.between(2, 4);
    if (!drawn) continue;
    // One fault per request: the mock answers with the first rule that fits.
    while (taken[static_cast<std::size_t>(request)])
      request = request % LAST_FAULTED_REQUEST + 1;
    taken[static_cast<std::size_t>(request)] = true;
    faults.push_back({kind, request, kind == fault_kind::html_server_error ? status : 0,
                      kind == fault_kind::slow_page ? seconds : 0});
  }
  return faults;
}

} // namespace

std::string fault_name(fault_kind kind) {
  switch (kind) {
  case fault_kind::kill:
    return "kill";
  case fault_kind::cut_connection:
    return "cut connection";
  case fault_kind::truncated_page:
    return "truncated page";
  case fault_kind::html_server_error:
    return "HTML 5xx page";
  case fault_kind::too_many_requests:
    return "limit answer";
  case fault_kind::slow_page:
    return "slow page";
  case fault_kind::write_lock:
    return "write lock";
  case fault_kind::day_skipped:
    return "day skipped";
  case fault_kind::outage:
    return "outage";
  }
  return "?";
}

std::string day_plan::describe() const {
  if (!runs) {
    if (no_run == fault_kind::outage) return fmt::format("outage of {} days begins", outage_days);
    return no_run ? fault_name(*no_run) : "in an outage";
  }
  std::vector<std::string> parts;
  if (kill_after_ms) parts.push_back(fmt::format("kill at {} ms", *kill_after_ms));
  for (const auto &fault : answer_faults) {
    std::string what = fault_name(fault.kind);
    if (fault.kind == fault_kind::html_server_error)
      what = fmt::format("HTML {} page", fault.status);
    if (fault.kind == fault_kind::slow_page) what = fmt::format("page slow by {} s", fault.seconds);
    parts.push_back(fmt::format("{} at request {}", what, fault.request));
  }
  if (reader)
    parts.push_back(
        fmt::format("reader from {} ms for {} ms (not a fault)", reader->from_ms, reader->hold_ms));
  if (lock) {
    const char *kind = lock->exclusive ? "exclusive lock" : "write lock";
    parts.push_back(lock->released_after_ms
                        ? fmt::format("{} released at {} ms", kind, *lock->released_after_ms)
                        : fmt::format("{} held throughout", kind));
  }
  if (parts.empty()) return "no fault";
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::vector<day_plan> plan_days(int days, std::uint64_t seed) {
  draws draw(seed);
  std::vector<day_plan> plan(static_cast<std::size_t>(std::max(days, 0)));
  int outage_left = 0;
  for (int day = 0; day < days; ++day) {
    auto &today = plan[static_cast<std::size_t>(day)];
    // The same draws are made every day, whatever they decide, so that one
    // day's plan does not shift the draws of the days after it.
    const bool outage = draw.chance(OUTAGE_CHANCE);
    const int outage_days = draw.between(SHORTEST_OUTAGE_DAYS, LONGEST_OUTAGE_DAYS);
    const bool skipped = draw.chance(SKIP_CHANCE);
    const bool kill = draw.chance(KILL_CHANCE);
    const int kill_after_ms = draw.between(0, LATEST_KILL_MS);
    auto answer_faults = draw_answer_faults(draw);
    const bool lock = draw.chance(LOCK_CHANCE);
    const bool exclusive = draw.chance(0.4);
    const bool released = draw.chance(0.5);
    const int released_after_ms = draw.between(0, LATEST_LOCK_RELEASE_MS);
    const bool reader = draw.chance(READER_CHANCE);
    const int reader_from_ms = draw.between(0, LATEST_READER_START_MS);
    const int reader_hold_ms = draw.between(SHORTEST_READ_MS, LONGEST_READ_MS);

    if (day > 0 && outage_left > 0) {
      today.runs = false;
      --outage_left;
      continue;
    }
    if (day > 0 && outage) {
      today.runs = false;
      today.no_run = fault_kind::outage;
      today.outage_days = outage_days;
      outage_left = outage_days - 1;
      continue;
    }
    if (day > 0 && skipped) {
      today.runs = false;
      today.no_run = fault_kind::day_skipped;
      continue;
    }
    if (kill) today.kill_after_ms = kill_after_ms;
    today.answer_faults = std::move(answer_faults);
    if (day > 0 && lock)
      today.lock =
          database_lock{exclusive, released ? std::optional<int>(released_after_ms) : std::nullopt};
    if (day > 0 && reader) today.reader = database_reader{reader_from_ms, reader_hold_ms};
  }
  return plan;
}

} // namespace zolvan::testing::soak
