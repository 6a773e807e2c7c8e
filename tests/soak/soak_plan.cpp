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
// A daily run sends 12 to 14 requests before Hyperliquid's: 6 to 8 to
// Binance (a second's pause per page), then 2 to OKX and 4 to Bybit; later
// ones meet only longer runs. Hyperliquid's, which come last, draw faults of
// their own.
constexpr int LAST_FAULTED_REQUEST = 14;
constexpr double HYPERLIQUID_FAULT_CHANCE = 0.12;
// One symbol's failure, of each kind; every symbol of one API refused is
// rarer: a venue that changed its answers.
constexpr double SYMBOL_FAULT_CHANCE = 0.08;
constexpr double EVERY_SYMBOL_REFUSED_CHANCE = 0.03;
// Picks are taken modulo the day's contracts or APIs.
constexpr int LARGEST_PICK = 9999;
// Faults added later draw from an engine of their own: a seed keeps the days
// it gave before them, which the fixed cases were chosen for. Its seed is
// the day plan's mixed with this one, picked among a few thousand so that
// the 30-day case meets each later kind on a day it is not killed, and the
// 46-day case gains none on the days it runs.
constexpr std::uint64_t LATER_FAULTS_SEED = 0x916ca50409ff2a14ULL;
// A run lasts about 7 seconds, Binance's pages first and Hyperliquid's
// 2-second pauses last: kills reach OKX's and Bybit's requests too.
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
    faults.push_back({kind, fault_place::nth_request, request, 0,
                      kind == fault_kind::html_server_error ? status : 0,
                      kind == fault_kind::slow_page ? seconds : 0});
  }
  return faults;
}

constexpr fault_kind ANSWER_FAULT_KINDS[] = {fault_kind::cut_connection, fault_kind::truncated_page,
                                             fault_kind::html_server_error,
                                             fault_kind::too_many_requests, fault_kind::slow_page};

/// Faults on Hyperliquid's requests and failures of one symbol, after the
/// day's other answer faults: the mock answers with the first rule that fits.
std::vector<answer_fault> draw_later_faults(draws &draw) {
  std::vector<answer_fault> faults;
  const bool hyperliquid = draw.chance(HYPERLIQUID_FAULT_CHANCE);
  const auto kind = ANSWER_FAULT_KINDS[draw.between(0, 4)];
  const bool on_list = draw.chance(0.5);
  const int status = SERVER_ERRORS[draw.between(0, 3)];
  const int seconds = draw.between(2, 4);
  if (hyperliquid)
    faults.push_back({kind,
                      on_list ? fault_place::hyperliquid_list : fault_place::hyperliquid_history, 0,
                      0, kind == fault_kind::html_server_error ? status : 0,
                      kind == fault_kind::slow_page ? seconds : 0});
  for (const auto symbol_kind : {fault_kind::symbol_refused, fault_kind::unreadable_row}) {
    const bool drawn = draw.chance(SYMBOL_FAULT_CHANCE);
    const int pick = draw.between(0, LARGEST_PICK);
    if (drawn) faults.push_back({symbol_kind, fault_place::one_contract, 0, pick});
  }
  const bool every_refused = draw.chance(EVERY_SYMBOL_REFUSED_CHANCE);
  const int api_pick = draw.between(0, LARGEST_PICK);
  if (every_refused)
    faults.push_back({fault_kind::every_symbol_refused, fault_place::one_api, 0, api_pick});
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
  case fault_kind::symbol_refused:
    return "symbol refused";
  case fault_kind::unreadable_row:
    return "unreadable row";
  case fault_kind::every_symbol_refused:
    return "every symbol of an API refused";
  case fault_kind::write_lock:
    return "write lock";
  case fault_kind::day_skipped:
    return "day skipped";
  case fault_kind::outage:
    return "outage";
  }
  return "?";
}

namespace {

/// "HTML 503 page", "page slow by 3 s", "symbol refused": the fault alone.
std::string fault_words(const answer_fault &fault) {
  if (fault.kind == fault_kind::html_server_error) return fmt::format("HTML {} page", fault.status);
  if (fault.kind == fault_kind::slow_page) return fmt::format("page slow by {} s", fault.seconds);
  return fault_name(fault.kind);
}

} // namespace

std::string day_plan::describe(const std::vector<std::string> &places) const {
  if (!runs) {
    if (no_run == fault_kind::outage) return fmt::format("outage of {} days begins", outage_days);
    return no_run ? fault_name(*no_run) : "in an outage";
  }
  std::vector<std::string> parts;
  if (kill_after_ms) parts.push_back(fmt::format("kill at {} ms", *kill_after_ms));
  for (std::size_t index = 0; index < answer_faults.size(); ++index)
    parts.push_back(fault_words(answer_faults[index]) + " " + places.at(index));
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
  draws later(seed ^ LATER_FAULTS_SEED);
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
    auto later_faults = draw_later_faults(later);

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
    today.answer_faults.insert(today.answer_faults.end(), later_faults.begin(), later_faults.end());
    if (day > 0 && lock)
      today.lock =
          database_lock{exclusive, released ? std::optional<int>(released_after_ms) : std::nullopt};
    if (day > 0 && reader) today.reader = database_reader{reader_from_ms, reader_hold_ms};
  }
  return plan;
}

} // namespace zolvan::testing::soak
