#pragma once

#include <memory>
#include <set>
#include <string>

#include "commons/time_point.hpp"
#include "dozozur/fetch_window.hpp"

namespace zolvan::fetcher {

class Database;

/// Pages the funding-rate history of Binance futures back from the period
/// end into the database, with one second's pause per page. A window with a
/// period start commits each page; an update (a window from the latest
/// stored time) commits a symbol's pages together after its last one.
class Binance {
public:
  std::string linear_api;  // USD-M host
  std::string inverse_api; // COIN-M host
  std::shared_ptr<Database> db;

  /// Each fetch reports its own failure and returns normally; what was
  /// committed stays stored, what was not is rolled back.
  void fetch_dapi_fundings(const std::set<std::string> &symbols, const commons::time_point &start,
                           const commons::time_point &end);
  void fetch_fapi_fundings(const std::set<std::string> &symbols, const commons::time_point &start,
                           const commons::time_point &end);

private:
  /// What tells the two futures APIs apart.
  struct futures_api;
  void fetch_fundings(const futures_api &api, const std::set<std::string> &symbols,
                      const commons::time_point &start, const commons::time_point &end);
  void fetch_symbol(const futures_api &api, const std::string &symbol, fetch_window window,
                    bool one_transaction);
};

} // namespace zolvan::fetcher
