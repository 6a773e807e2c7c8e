/*
 * Fetches from a venue's APIs in turn, gathers their lists in that order, and marks unlisted
 * contracts once, from all the lists together.
 */
#include "fetch/venue_fetch.hpp"

#include "fetch/fetch_progress.hpp"
#include "fetch/listed_contracts.hpp"

namespace zolvan::fetcher {

venue_fetch_result fetch_venue_fundings(const std::vector<funding_api> &apis,
                                        dozozur::exchange exchange, Database &db,
                                        const fetch_request &request, fetch_progress &progress) {
  venue_fetch_result fetched;
  for (const auto &api : apis) {
    auto result = fetch_api_fundings(api, exchange, db, request, progress);
    fetched.lists.push_back(std::move(result.listed));
    fetched.failed = fetched.failed || result.failed;
  }
  // The call stands first so that an earlier failure cannot short-circuit it away.
  fetched.failed = !mark_unlisted(db, exchange, fetched.lists) || fetched.failed;
  progress.fetch_ended();
  return fetched;
}

} // namespace zolvan::fetcher
