#include "dozozur/okx.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "commons/join.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "dozozur/database.hpp"
#include "dozozur/fetch_progress.hpp"
#include "dozozur/funding_page.hpp"
#include "dozozur/okx_answer.hpp"
#include "dozozur/page_pause.hpp"
#include "dozozur/transaction.hpp"
#include "http/get.hpp"

namespace zolvan::fetcher {

namespace {

using commons::time_point;

constexpr const char *INSERT_LOCATION = "zolvan::fetcher::okx::fetch_fundings()::insert_funding";

/// OKX allows 10 history requests in 2 seconds per address and instrument: a
/// page every 0.2 s. Twice that leaves room for a slow clock or a retry.
constexpr std::chrono::milliseconds PAGE_PAUSE{400};

/// The most rows OKX sends in one history page.
constexpr const char *PAGE_ROWS = "400";

} // namespace

std::optional<contract_list> Okx::fetch_fundings(const std::set<std::string> &symbols,
                                                 const time_point &start, const time_point &end,
                                                 bool backfill_new) {
  std::optional<contract_list> listed;
  console::run_reporting_failures(okx::FETCH_LOCATION, [&] {
    console::log("Fetching OKX swaps list from OKX API endpoint...");
    listed = okx::read_contract_list(http::get(*connections,
                                               "https://" + api + "/api/v5/public/instruments",
                                               {{"instType", "SWAP"}}, {}),
                                     symbols);
    std::set<std::string> selected;
    for (const auto &entry : *listed)
      selected.insert(entry.first);
    console::log("Fundings will be requested for symbols: " + commons::join(selected));
    run_fetch_progress.api_begins("okx swaps", selected.size());

    const bool update = window_needs_latest_stored(start);
    for (const auto &symbol : selected) {
      const time_point latest =
          update ? db->get_fundings_range(dozozur::exchange::okx, symbol).second : time_point{};
      const auto window =
          window_for(start, end, latest, std::chrono::system_clock::now(), backfill_new);
      run_fetch_progress.symbol_begins(symbol, window);
      if (window) fetch_symbol(symbol, *window, update);
    }
  });
  return listed;
}

void Okx::fetch_symbol(const std::string &symbol, fetch_window window, bool one_transaction) {
  console::log("Fetching fundings for symbol " + symbol + " in range " +
               commons::time_point_to_gmt_timestamp(window.start) + " - " +
               commons::time_point_to_gmt_timestamp(window.end) + "...");
  const std::string url = "https://" + api + "/api/v5/public/funding-rate-history";

  // `after` asks for rows strictly older than it: one millisecond past the
  // window's end first, then the oldest time received, as OKX wrote it.
  std::int64_t after_milliseconds = commons::to_milliseconds(window.end) + 1;
  std::string after = std::to_string(after_milliseconds);
  std::optional<transaction> open;
  for (;;) {
    const auto page = okx::read_funding_page(http::get(
        *connections, url, {{"instId", symbol}, {"after", after}, {"limit", PAGE_ROWS}}, {}));
    if (page.rows.empty()) break;
    if (!open) open.emplace(*db);
    const auto stored = store_funding_rows(*open, dozozur::exchange::okx, page.rows, symbol,
                                           window.start, INSERT_LOCATION);
    if (window.from_latest_stored)
      check_reaches_latest_stored(stored, window.start, okx::FETCH_LOCATION);
    if (!one_transaction) {
      open->commit();
      open.reset();
    }
    run_fetch_progress.page_stored(stored.rows, stored.oldest);
    pause_after_page(PAGE_PAUSE);

    // Done once the window's start is reached; a page that does not reach
    // back past the last `after` would be asked for again and again.
    const auto oldest =
        std::min_element(page.rows.begin(), page.rows.end(), [](const auto &a, const auto &b) {
          return a.milliseconds < b.milliseconds;
        })->milliseconds;
    if (stored.oldest <= window.start || oldest >= after_milliseconds) break;
    after_milliseconds = oldest;
    after = page.oldest_funding_time;
  }
  if (open) open->commit();
}

} // namespace zolvan::fetcher
