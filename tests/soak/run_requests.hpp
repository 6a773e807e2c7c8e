#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "soak/soak_plan.hpp"

namespace zolvan::testing {
class mock_exchange;
}

namespace zolvan::testing::soak {

/// One request of a run, read off the mock's log: which API it went to and
/// what it asked for.
struct run_request {
  int number = 0;           // the mock's count, from 1
  std::string api;          // a list_sources() name; empty: none of them
  bool list = false;        // a page of the API's contract list, else of a history
  bool list_cursor = false; // a list page after the first (Bybit's)
  std::string symbol;       // a history's contract
  int page = 0;             // a history's n-th request for its contract in the run
};

/// Every request the mock received, in order.
std::vector<run_request> read_run_requests(const mock_exchange &mock);

/// The requests a fault answers, as the mock's rule selects them: each
/// selector that is set must match.
struct fault_selector {
  int request = 0;          // the n-th request of the run
  std::string api;          // a list_sources() name
  std::optional<bool> list; // the contract list's pages, or the histories'
  std::string symbol;
  int page = 0;

  bool matches(const run_request &request) const;

  /// The selectors of the mock's rule (see faults.py).
  nlohmann::json mock_selectors() const;
};

/// What an answer does to the tool's fetch of its API.
enum class answer_effect {
  normal,
  symbol_failure, // that symbol fails, the fetch goes on with the next
  venue_failure,  // the fetch of that API ends
};

/// The effect of a `kind` fault's answer to `request`: a contract list that
/// cannot be read ends the API's fetch, a history page that cannot be read
/// fails its symbol; no answer, a server failure or the venue's limit answer
/// ends the fetch wherever it comes.
answer_effect effect_of(fault_kind kind, const run_request &request);

} // namespace zolvan::testing::soak
