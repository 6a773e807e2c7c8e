#include "fetch/api_fetch.hpp"

#include <optional>

#include "commons/join.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "fetch/fetch_progress.hpp"
#include "fetch/page_pause.hpp"
#include "fetch/stored_page.hpp"
#include "store/database.hpp"
#include "store/transaction.hpp"

namespace zolvan::fetcher {

namespace {

using commons::time_point;

void fetch_symbol(const funding_api &api, Database &db, const std::string &symbol,
                  const fetch_window &window, bool one_transaction) {
  console::log("Fetching fundings for symbol " + symbol + " in range " +
               commons::time_point_to_gmt_timestamp(window.start) + " - " +
               commons::time_point_to_gmt_timestamp(window.end) + "...");
  if (window.end <= window.start) return;
  const auto pages = api.history(symbol, window);

  std::optional<transaction> open;
  for (;;) {
    const auto rows = pages->next_page();
    std::optional<stored_page> stored;
    if (!rows.empty()) {
      if (!open) open.emplace(db);
      stored =
          store_funding_rows(*open, api.exchange, rows, symbol, window.start, api.insert_location);
      // Judged after the rows, so that a bad row keeps its own report; the
      // open transaction, this symbol's pages so far, is rolled back.
      if (window.from_latest_stored)
        check_reaches_latest_stored(*stored, window.start, api.fetch_location);
      if (!one_transaction) {
        open->commit();
        open.reset();
      }
      run_fetch_progress.page_stored(stored->rows, stored->oldest);
    }
    pause_after_page(pages->pause_after(rows.size()));
    if (!stored || !pages->move_past(*stored)) break;
  }
  if (open) open->commit();
}

} // namespace

api_fetch_result fetch_api_fundings(const funding_api &api, Database &db,
                                    const std::set<std::string> &symbols, time_point start,
                                    time_point end, bool backfill_new) {
  std::optional<contract_list> selected;
  const bool completed = console::run_reporting_failures(api.fetch_location, [&] {
    console::log(api.list_log_line);
    selected = selected_contracts(api.read_contract_list(), symbols);
    std::set<std::string> names;
    for (const auto &entry : *selected)
      names.insert(entry.first);
    console::log("Fundings will be requested for symbols: " + commons::join(names));
    run_fetch_progress.api_begins(api.name, names.size());

    // A window from the latest stored time is stored whole or not at all:
    // page by page, an interrupted update would leave a hole below its newest
    // page that no later run, starting from that page, would fill. So is a
    // new symbol's whole history: a later update would start from its top.
    const bool update = window_needs_latest_stored(start);
    for (const auto &symbol : names) {
      const time_point latest =
          update ? db.get_fundings_range(api.exchange, symbol).second : time_point{};
      const auto window =
          window_for(start, end, latest, std::chrono::system_clock::now(), backfill_new);
      run_fetch_progress.symbol_begins(symbol, window);
      if (window) fetch_symbol(api, db, symbol, *window, update);
    }
  });
  return {std::move(selected), !completed};
}

} // namespace zolvan::fetcher
