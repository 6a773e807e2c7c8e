#include "soak/api_outcomes.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace zolvan::testing::soak {

namespace {

/// After so many symbols of an API in a row failed on their own, the tool
/// stops that API's fetch.
constexpr int FAILED_IN_A_ROW_TO_STOP = 3;

bool failing(const answered_request *each) {
  return each->effect != answer_effect::normal;
}

} // namespace

std::vector<answered_request> answered_requests(const std::vector<run_request> &requests,
                                                const std::vector<placed_fault> &faults) {
  std::vector<answered_request> answered;
  for (const auto &request : requests) {
    answered_request each{request};
    const auto fault = std::find_if(faults.begin(), faults.end(), [&](const placed_fault &fault) {
      return fault.where.matches(request);
    });
    if (fault != faults.end()) {
      each.fault = &*fault;
      each.effect = effect_of(fault->fault.kind, request);
    }
    answered.push_back(each);
  }
  return answered;
}

std::map<std::string, api_fetch> judge_fetches(const std::vector<answered_request> &answered,
                                               const std::map<std::string, contract_list> &lists) {
  std::map<std::string, api_fetch> fetches;
  for (const auto &[api, listed] : lists) {
    auto &fetch = fetches[api];
    std::vector<const answered_request *> list_pages;
    std::vector<const answered_request *> history;
    for (const auto &each : answered)
      if (each.request.api == api) (each.request.list ? list_pages : history).push_back(&each);

    // Bybit's pages of a list that is not empty end with one that carries a
    // cursor; Gate's with an empty page after them.
    const bool last_page_came =
        !list_pages.empty() &&
        (!api.starts_with("bybit") || listed.empty() ||
         std::any_of(list_pages.begin(), list_pages.end(),
                     [](const answered_request *page) { return page->request.list_cursor; })) &&
        (!api.starts_with("gate") || listed.empty() || list_pages.size() >= 2);
    fetch.list_read = last_page_came && std::none_of(list_pages.begin(), list_pages.end(), failing);
    if (list_pages.empty()) fetch.wrong_requests.push_back(api + "'s list was not asked for");

    // Its symbols in the tool's order, each one's requests together.
    std::size_t next = 0;
    int failed_in_a_row = 0;
    bool ended = !fetch.list_read;
    for (const auto &[symbol, status] : listed) {
      if (ended) break;
      if (next == history.size() || history[next]->request.symbol != symbol) {
        fetch.wrong_requests.push_back(fmt::format("{} {} was not asked for", api, symbol));
        continue;
      }
      std::optional<answer_effect> failure;
      for (; next < history.size() && history[next]->request.symbol == symbol; ++next) {
        if (failure)
          fetch.wrong_requests.push_back(
              fmt::format("{} {} was asked for again after its failure", api, symbol));
        else if (failing(history[next]))
          failure = history[next]->effect;
      }
      if (!failure) {
        fetch.completed.push_back(symbol);
        failed_in_a_row = 0;
        continue;
      }
      fetch.failed.push_back(symbol);
      if (*failure == answer_effect::venue_failure) {
        ended = true;
      } else if (++failed_in_a_row == FAILED_IN_A_ROW_TO_STOP) {
        fetch.stop_due = true;
        ended = true;
      }
    }
    for (; next < history.size(); ++next)
      fetch.wrong_requests.push_back(
          fmt::format("{} {} was asked for (request {}) after {}'s fetch "
                      "had ended or out of turn",
                      api, history[next]->request.symbol, history[next]->request.number, api));
  }
  return fetches;
}

} // namespace zolvan::testing::soak
