#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "commons/enumerations.hpp"
#include "commons/time_point.hpp"
#include "fetch/contract_list.hpp"
#include "fetch/every_symbol_page.hpp"
#include "fetch/fetch_window.hpp"
#include "fetch/history_pager.hpp"

namespace zolvan::fetcher {

class Database;
class fetch_progress;

/// One API of a venue (Binance's COIN-M, OKX's swaps, Bybit's linear
/// contracts...) as the fetch sees it: what it logs, where it reports, and
/// how it reads its contract list and pages a symbol's window.
struct funding_api {
  std::string name;          // as the progress line names it
  std::string list_log_line; // logged before the contract list is read
  const char *fetch_location;
  const char *insert_location;
  /// Every contract the API lists.
  std::function<contract_list()> read_contract_list;
  /// Whether a failed page's answer is the venue's refusal (no answer, a
  /// limit, a server failure), which the next request would meet again: it
  /// ends the API's fetch. Any other answer's failure is its symbol's.
  std::function<bool(const http::response &answer)> refused_by_venue;
  std::function<std::unique_ptr<history_pager>(const std::string &symbol,
                                               const fetch_window &window)>
      history;
  /// How far back the venue answers: no window starts earlier.
  history_depth depth = std::nullopt;
  /// Pages of every symbol's fundings at once, which an update with
  /// --bulk-update reads first; none for an API that serves no such pages.
  std::optional<every_symbol_pages> every_symbol = std::nullopt;
};

/// What a run asks of every API it fetches.
struct fetch_request {
  /// Symbol filters, lower case: a symbol containing one is selected.
  std::set<std::string> symbols;
  /// Coins, lower case: a perpetual whose base currency is one is selected.
  std::set<std::string> coins;
  commons::time_point start{}; // none: an update from the latest stored funding
  commons::time_point end{};   // none: now
  bool backfill_new = false;
  /// Update Binance USD-M from pages of every symbol's fundings.
  bool bulk_update = false;
};

/// What became of the fetch of one API.
struct api_fetch_result {
  /// Every contract of the list, when it was read whole, whatever became of
  /// the rest.
  std::optional<contract_list> listed;
  /// A failure was reported.
  bool failed = false;
};

/// Reads the API's contract list and keeps it in the table "contracts",
/// selects the symbols one of the filters matches and the perpetuals of the
/// coins, then pages each selected symbol's window into `db`, counting in
/// `progress`: a window with a period start commits each page; an update (a
/// window from the latest stored time, or a new symbol's whole history)
/// keeps a symbol's pages in memory and stores them in one transaction after
/// its last one. Reports its own failures and returns
/// normally; what was committed stays stored, what was not is rolled back.
/// A failure of a symbol's own (an answer about it that cannot be stored,
/// a history going backwards) ends that symbol, after the pause its request
/// asks, and the fetch goes on with the next, unless it is the third in a
/// row; any other ends the fetch.
/// `exchange` is the number the store keeps for the API's venue.
api_fetch_result fetch_api_fundings(const funding_api &api, dozozur::exchange exchange,
                                    Database &db, const fetch_request &request,
                                    fetch_progress &progress);

} // namespace zolvan::fetcher
