#pragma once

#include <map>
#include <string>
#include <vector>

#include "soak/run_requests.hpp"
#include "soak/simulated_exchange.hpp"

namespace zolvan::testing::soak {

/// A run's request and the effect of the answer it got.
struct answered_request {
  run_request request;
  answer_effect effect = answer_effect::normal;
  const placed_fault *fault = nullptr; // the one that answered it, if any
};

/// The run's requests, each with the first of `faults` that fits it, as the
/// mock picks the rule that answers.
std::vector<answered_request> answered_requests(const std::vector<run_request> &requests,
                                                const std::vector<placed_fault> &faults);

/// How the tool must have fetched one API, judged from the answers its
/// requests got: its list read, then each listed symbol asked in turn, a
/// symbol's failure reported and the next one asked, until a failure of the
/// venue (or of the list) or the third symbol in a row that failed on its
/// own ends the API's fetch.
struct api_fetch {
  bool list_read = false;             // every page of the list came and was read
  std::vector<std::string> completed; // every page answered: stored whole
  std::vector<std::string> failed;    // a failing answer met: keeps what it had
  bool stop_due = false;              // ended by three symbols failing in a row
  // Requests the fetch should have sent and did not, or sent and should not.
  std::vector<std::string> wrong_requests;
};

/// Each API of `lists` (the day's contract lists, see list_sources()) as the
/// run's `answered` requests show it fetched.
std::map<std::string, api_fetch> judge_fetches(const std::vector<answered_request> &answered,
                                               const std::map<std::string, contract_list> &lists);

} // namespace zolvan::testing::soak
