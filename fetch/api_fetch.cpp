#include "fetch/api_fetch.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "commons/exception.hpp"
#include "commons/join.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "fetch/bulk_update.hpp"
#include "fetch/fetch_progress.hpp"
#include "fetch/listed_contracts.hpp"
#include "fetch/page_pause.hpp"
#include "fetch/stored_page.hpp"
#include "store/backfill_record.hpp"
#include "store/database.hpp"
#include "store/transaction.hpp"

namespace zolvan::fetcher {

namespace {

using commons::time_point;

/// After the third symbol in a row that failed on its own, the venue has
/// most likely changed its answers: the rest would only fail the same way.
constexpr int FAILED_IN_A_ROW_TO_STOP = 3;

enum class symbol_outcome {
  not_asked, // its window asks for nothing
  completed,
  failed, // on its own, reported
};

/// Reports a failure of the symbol's own, where the fetch reports its failures.
void report_symbol_failure(zolvan::exception &failure, const funding_api &api) {
  failure.trace.emplace_back(api.fetch_location);
  console::exception(failure, "");
}

symbol_outcome fetch_symbol(const funding_api &api, dozozur::exchange exchange, Database &db,
                            const std::string &symbol, const fetch_window &window,
                            bool one_transaction, fetch_progress &progress) {
  console::log("Fetching fundings for symbol " + symbol + " in range " +
               commons::time_point_to_gmt_timestamp(window.start) + " - " +
               commons::time_point_to_gmt_timestamp(window.end) + "...");
  if (window.end <= window.start) return symbol_outcome::not_asked;
  const auto pages = api.history(symbol, window);
  // A window that does not start at the latest stored funding is a backfill,
  // and whether it got back to its start is known only here: recorded at
  // once, outside any transaction, so that an interrupted one stays on record.
  const bool backfill = !window.from_latest_stored;
  if (backfill) record_backfill_start(db, exchange, symbol, window.start);

  // Pages stored together are kept here until the last: a transaction open
  // through the pauses between them would keep the other venues' writes
  // waiting for as long.
  std::vector<funding_row> kept;
  std::optional<commons::time_point> reached; // the oldest funding time they store
  for (;;) {
    std::vector<funding_row> rows;
    try {
      rows = pages->next_page();
      // A time in the future is the symbol's, as a row that cannot be read.
      check_not_in_future(rows, std::chrono::system_clock::now(), api.fetch_location);
    } catch (zolvan::exception &failure) {
      if (api.refused_by_venue(pages->last_answer())) throw;
      report_symbol_failure(failure, api);
      // The venue counted the request all the same, and the next request,
      // whichever of its APIs sends it, follows at once otherwise.
      pause_after_page(pages->pause_after_failure());
      return symbol_outcome::failed;
    }
    std::optional<stored_page> stored;
    if (!rows.empty()) {
      stored = page_in_window(rows, window);
      // Nothing of the symbol's pages so far is stored after a failure here.
      try {
        if (window.from_latest_stored)
          check_reaches_latest_stored(*stored, window.start, api.fetch_location);
        // After it: an update's history going backwards keeps its own report.
        pages->check_bound_kept(rows, api.fetch_location);
      } catch (zolvan::exception &failure) {
        report_symbol_failure(failure, api);
        // Its request counted as any page's.
        pause_after_page(pages->pause_after(rows.size()));
        return symbol_outcome::failed;
      }
      const auto oldest = std::max(stored->oldest, window.start);
      if (one_transaction) {
        kept.insert(kept.end(), rows.begin(), rows.end());
        reached = std::min(reached.value_or(oldest), oldest);
      } else {
        transaction open(db);
        store_funding_rows(open, exchange, rows, symbol, window, api.insert_location);
        if (backfill) record_backfill_reached(db, exchange, symbol, oldest);
        open.commit();
      }
      progress.page_stored(stored->rows, pages->paged(*stored));
    }
    pause_after_page(pages->pause_after(rows.size()));
    if (!stored || !pages->move_past(*stored)) break;
  }
  // Every way out of the loop above is the window's end: its start reached,
  // the history's beginning, or on to the window's end.
  if (!one_transaction) {
    if (backfill) record_backfill_completed(db, exchange, symbol);
    return symbol_outcome::completed;
  }
  if (kept.empty() && !backfill) return symbol_outcome::completed;
  transaction open(db);
  store_funding_rows(open, exchange, kept, symbol, window, api.insert_location);
  if (backfill) {
    if (reached) record_backfill_reached(db, exchange, symbol, *reached);
    record_backfill_completed(db, exchange, symbol);
  }
  open.commit();
  return symbol_outcome::completed;
}

} // namespace

api_fetch_result fetch_api_fundings(const funding_api &api, dozozur::exchange exchange,
                                    Database &db, const fetch_request &request,
                                    fetch_progress &progress) {
  std::optional<contract_list> listed;
  bool symbol_failed = false;
  const bool completed = console::run_reporting_failures(api.fetch_location, [&] {
    console::log(api.list_log_line);
    auto read = api.read_contract_list();
    // Left out before the selection: never fetched, stored or judged stale.
    if (const auto skipped = remove_unstorable(read); !skipped.empty()) console::log(skipped);
    listed = std::move(read);
    // Kept before its symbols are fetched, so that a fetch cut short still
    // leaves what the venue listed.
    store_contract_list(db, exchange, *listed, std::chrono::system_clock::now());
    const auto selected = selected_contracts(*listed, request.symbols, request.coins);
    std::set<std::string> names;
    for (const auto &entry : selected)
      names.insert(entry.first);
    console::log("Fundings will be requested for symbols: " + commons::join(names));
    progress.api_begins(api.name, names.size());

    // A window from the latest stored time is stored whole or not at all:
    // page by page, an interrupted update would leave a hole below its newest
    // page that no later run, starting from that page, would fill. So is a
    // new symbol's whole history: a later update would start from its top.
    const bool update = window_needs_latest_stored(request.start);
    // With --bulk-update, the daily update of an API that serves pages of
    // every symbol reads them first; what they leave is fetched below.
    std::optional<std::set<std::string>> left_alone;
    if (request.bulk_update && api.every_symbol && update && request.end == time_point{})
      left_alone =
          update_from_every_symbol(api, *api.every_symbol, exchange, db, selected, progress);
    int failed_in_a_row = 0;
    for (const auto &symbol : names) {
      if (left_alone && left_alone->contains(symbol)) {
        progress.symbol_begins(symbol, std::nullopt);
        continue;
      }
      const time_point latest =
          update ? db.get_fundings_range(exchange, symbol).second : time_point{};
      const auto window =
          window_for(request.start, request.end, latest, std::chrono::system_clock::now(),
                     request.backfill_new, api.depth);
      progress.symbol_begins(symbol, window);
      if (!window) continue;
      switch (fetch_symbol(api, exchange, db, symbol, *window, update, progress)) {
      case symbol_outcome::not_asked:
        break;
      case symbol_outcome::completed:
        failed_in_a_row = 0;
        break;
      case symbol_outcome::failed:
        symbol_failed = true;
        if (++failed_in_a_row == FAILED_IN_A_ROW_TO_STOP) {
          console::log(fmt::format("Stopping {} after {} symbols failed in a row", api.name,
                                   FAILED_IN_A_ROW_TO_STOP));
          return;
        }
        break;
      }
    }
  });
  return {std::move(listed), !completed || symbol_failed};
}

} // namespace zolvan::fetcher
