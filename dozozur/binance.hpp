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

/// Pages the funding-rate history of Binance futures back from the period
/// end into the database, with one second's pause per page.
class Binance {
public:
  std::string linear_api;  // USD-M host
  std::string inverse_api; // COIN-M host
  std::shared_ptr<Database> db;
  std::shared_ptr<http::connection_pool> connections; // kept open across the run's requests

  /// Each fetch reports its own failure and returns normally; what was
  /// committed stays stored, what was not is rolled back. Returns the API's
  /// contract list when it was read whole, whatever became of the rest.
  std::optional<contract_list> fetch_dapi_fundings(const std::set<std::string> &symbols,
                                                   const commons::time_point &start,
                                                   const commons::time_point &end,
                                                   bool backfill_new);
  std::optional<contract_list> fetch_fapi_fundings(const std::set<std::string> &symbols,
                                                   const commons::time_point &start,
                                                   const commons::time_point &end,
                                                   bool backfill_new);
};

} // namespace zolvan::fetcher
