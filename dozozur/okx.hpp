#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "commons/time_point.hpp"
#include "dozozur/contract_lists.hpp"

namespace zolvan::http {
class connection_pool;
} // namespace zolvan::http

namespace zolvan::fetcher {

class Database;

/// Pages the funding-rate history of OKX's perpetual swaps back from the
/// period end into the database, pausing after each page, with Binance's
/// windows and transactions. OKX serves about the last three months only.
class Okx {
public:
  std::string api; // host
  std::shared_ptr<Database> db;
  std::shared_ptr<http::connection_pool> connections; // kept open across the run's requests

  /// Reports its own failure and returns normally; what was committed stays
  /// stored, what was not is rolled back. Returns the swaps list when it was
  /// read whole, whatever became of the rest.
  std::optional<contract_list> fetch_fundings(const std::set<std::string> &symbols,
                                              const commons::time_point &start,
                                              const commons::time_point &end, bool backfill_new);
};

} // namespace zolvan::fetcher
