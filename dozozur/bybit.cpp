#include "dozozur/bybit.hpp"

#include <chrono>
#include <optional>

#include "commons/join.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "dozozur/bybit_answer.hpp"
#include "dozozur/database.hpp"
#include "dozozur/fetch_progress.hpp"
#include "dozozur/funding_page.hpp"
#include "dozozur/page_pause.hpp"
#include "dozozur/transaction.hpp"
#include "http/get.hpp"

namespace zolvan::fetcher {

namespace {

using commons::time_point;

constexpr const char *INSERT_LOCATION = "zolvan::fetcher::bybit::fetch_fundings()::insert_funding";

/// Bybit allows 600 public requests in 5 seconds per address and bans the
/// address for ten minutes or more above it: a page every 8 ms would do;
/// one every 100 ms stays far from a ban that would stop the next run too.
constexpr std::chrono::milliseconds PAGE_PAUSE{100};

} // namespace

std::optional<contract_list> Bybit::fetch_inverse_fundings(const std::set<std::string> &symbols,
                                                           const time_point &start,
                                                           const time_point &end,
                                                           bool backfill_new) {
  return fetch_fundings("inverse", symbols, start, end, backfill_new);
}

std::optional<contract_list> Bybit::fetch_linear_fundings(const std::set<std::string> &symbols,
                                                          const time_point &start,
                                                          const time_point &end,
                                                          bool backfill_new) {
  return fetch_fundings("linear", symbols, start, end, backfill_new);
}

contract_list Bybit::read_contract_list(const std::string &category,
                                        const std::set<std::string> &symbols) {
  contract_list listed;
  std::string cursor;
  for (;;) {
    http::string_map parameters{{"category", category}, {"limit", "1000"}};
    if (!cursor.empty()) parameters.emplace("cursor", cursor);
    auto page = bybit::read_contract_page(
        http::get(*connections, "https://" + api + "/v5/market/instruments-info", parameters, {}),
        symbols);
    // Listed twice, it has stopped if either says so.
    for (auto &[symbol, stopped] : page.contracts) {
      auto [entry, added] = listed.emplace(symbol, stopped);
      if (!added) entry->second = entry->second || stopped;
    }
    pause_after_page(PAGE_PAUSE);
    if (page.last) return listed;
    cursor = std::move(page.next_cursor);
  }
}

std::optional<contract_list> Bybit::fetch_fundings(const std::string &category,
                                                   const std::set<std::string> &symbols,
                                                   const time_point &start, const time_point &end,
                                                   bool backfill_new) {
  std::optional<contract_list> listed;
  console::run_reporting_failures(bybit::FETCH_LOCATION, [&] {
    console::log("Fetching Bybit " + category + " contracts list from Bybit API endpoint...");
    listed = read_contract_list(category, symbols);
    std::set<std::string> selected;
    for (const auto &entry : *listed)
      selected.insert(entry.first);
    console::log("Fundings will be requested for symbols: " + commons::join(selected));
    run_fetch_progress.api_begins("bybit " + category, selected.size());

    const bool update = window_needs_latest_stored(start);
    for (const auto &symbol : selected) {
      const time_point latest =
          update ? db->get_fundings_range(dozozur::exchange::bybit, symbol).second : time_point{};
      const auto window =
          window_for(start, end, latest, std::chrono::system_clock::now(), backfill_new);
      run_fetch_progress.symbol_begins(symbol, window);
      if (window) fetch_symbol(category, symbol, *window, update);
    }
  });
  return listed;
}

void Bybit::fetch_symbol(const std::string &category, const std::string &symbol,
                         fetch_window window, bool one_transaction) {
  console::log("Fetching fundings for symbol " + symbol + " in range " +
               commons::time_point_to_gmt_timestamp(window.start) + " - " +
               commons::time_point_to_gmt_timestamp(window.end) + "...");
  const std::string url = "https://" + api + "/v5/market/funding/history";

  std::optional<transaction> open;
  while (window.end > window.start) {
    const auto page = bybit::read_funding_page(
        http::get(*connections, url,
                  {{"category", category},
                   {"symbol", symbol},
                   {"endTime", std::to_string(commons::to_milliseconds(window.end))},
                   {"limit", "200"}},
                  {}));
    if (page.rows.empty()) break;
    if (!open) open.emplace(*db);
    const auto stored = store_funding_rows(*open, dozozur::exchange::bybit, page.rows, symbol,
                                           window.start, INSERT_LOCATION);
    if (window.from_latest_stored)
      check_reaches_latest_stored(stored, window.start, bybit::FETCH_LOCATION);
    if (!one_transaction) {
      open->commit();
      open.reset();
    }
    run_fetch_progress.page_stored(stored.rows, stored.oldest);
    pause_after_page(PAGE_PAUSE);

    // The end time is inclusive: the oldest row comes back on the next page
    // and nothing older once the history begins. Never ask the same again.
    if (stored.oldest >= window.end) break;
    window.end = stored.oldest;
  }
  if (open) open->commit();
}

} // namespace zolvan::fetcher
