#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zolvan::testing::soak {

/// What can go wrong on a day of the daily job.
enum class fault_kind {
  kill,              // the tool is killed at a random moment
  cut_connection,    // an answer's connection closes halfway through its body
  truncated_page,    // an answer ends early, announced as complete
  html_server_error, // a 5xx HTML page from a proxy
  too_many_requests, // the venue's limit answer: Binance's and OKX's 429, Bybit's 403
  slow_page,         // an answer held back for seconds, then sent whole
  // Failures of one symbol, in the venue's own forms: the fetch goes on with
  // the next symbol of that API.
  symbol_refused,       // the venue's error answer about one symbol's history request
  unreadable_row,       // a row of one symbol's history page that cannot be read
  every_symbol_refused, // that error answer to every history request of one API
  write_lock,           // another process holds a lock on the database
  day_skipped,          // the job did not run
  outage,               // the job did not run for weeks
};

inline constexpr fault_kind ALL_FAULT_KINDS[] = {fault_kind::kill,
                                                 fault_kind::cut_connection,
                                                 fault_kind::truncated_page,
                                                 fault_kind::html_server_error,
                                                 fault_kind::too_many_requests,
                                                 fault_kind::slow_page,
                                                 fault_kind::symbol_refused,
                                                 fault_kind::unreadable_row,
                                                 fault_kind::every_symbol_refused,
                                                 fault_kind::write_lock,
                                                 fault_kind::day_skipped,
                                                 fault_kind::outage};

std::string fault_name(fault_kind kind);

/// Which of a run's requests a fault answers.
enum class fault_place {
  nth_request,         // the run's `request`-th, whatever it asks for
  hyperliquid_list,    // Hyperliquid's contract list
  hyperliquid_history, // the first history page of Hyperliquid's coin
  one_contract,        // the first history page of one contract the day lists (`pick`)
  one_api,             // every history page of one API that lists a contract (`pick`)
};

/// A fault in the exchange's answer to one or more of a run's requests.
struct answer_fault {
  fault_kind kind;
  fault_place place = fault_place::nth_request;
  int request = 0; // nth_request: from 1
  int pick = 0;    // one_contract, one_api: which one, modulo how many the day has
  int status = 0;  // html_server_error: 500, 502, 503 or 504
  int seconds = 0; // slow_page: how long the answer is held back
};

/// Another process's lock on the database while the tool runs.
struct database_lock {
  bool exclusive = false;               // BEGIN EXCLUSIVE, not IMMEDIATE (alike in WAL)
  std::optional<int> released_after_ms; // none: held to the end of the run
};

/// Another process reading the database while the tool runs, as a notebook
/// or a dashboard does: a read transaction held for a while.
struct database_reader {
  int from_ms = 0; // after the tool's start
  int hold_ms = 0;
};

/// One simulated day: whether the job runs, and what goes wrong if it does.
struct day_plan {
  bool runs = true;
  std::optional<fault_kind> no_run; // day_skipped, or outage on an outage's first day
  int outage_days = 0;              // on an outage's first day
  std::optional<int> kill_after_ms;
  std::vector<answer_fault> answer_faults;
  std::optional<database_lock> lock;
  std::optional<database_reader> reader; // not a fault: it must not hurt the run

  /// "kill at 1830 ms, HTML 503 page at request 3": what is planned, or "no
  /// fault". `places` names where each answer fault falls, in their order.
  std::string describe(const std::vector<std::string> &places = {}) const;
};

/// The days 0 .. days-1, drawn from `seed` alone: the same seed gives the same
/// plan. Day 0, the first run, always runs and finds no database to lock or
/// read.
std::vector<day_plan> plan_days(int days, std::uint64_t seed);

} // namespace zolvan::testing::soak
