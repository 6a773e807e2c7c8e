#include "fetch/bulk_update.hpp"

#include <chrono>

#include <fmt/format.h>

#include "commons/join.hpp"
#include "console/console.hpp"
#include "fetch/api_fetch.hpp"
#include "fetch/bulk_plan.hpp"
#include "fetch/fetch_progress.hpp"
#include "fetch/page_pause.hpp"
#include "fetch/stored_page.hpp"
#include "store/database.hpp"
#include "store/transaction.hpp"

namespace zolvan::fetcher {

namespace {

using commons::time_point;

/// What the pages of every symbol brought: the rows they confirm, and
/// whether they reached the end.
struct paged_rows {
  std::set<std::string> confirmed;
  bulk_rows rows;
  bool reached_end = true;
};

/// Pages from the plan's start to `end`, the rows of the symbols in its
/// window kept in memory: no transaction stays open through the pauses.
paged_rows page_every_symbol(const every_symbol_pages &pages, const bulk_plan &plan, time_point end,
                             fetch_progress &progress) {
  const fetch_window window{plan.start, end};
  console::log(fmt::format(
      "Fetching USD-M fundings of {} symbols in range {} - {} in pages of every symbol...",
      plan.in_window.size(), commons::time_point_to_gmt_timestamp(plan.start),
      commons::time_point_to_gmt_timestamp(end)));
  progress.every_symbol_begins(plan.in_window.size(), window);
  paged_rows paged{{}, bulk_rows(plan.in_window)};
  const auto end_ms = commons::to_milliseconds(end);
  auto start_ms = commons::to_milliseconds(plan.start);
  std::size_t count = 0;
  for (;;) {
    const auto page = pages.page(start_ms, end_ms, plan.in_window);
    ++count;
    paged.rows.add(page);
    progress.page_stored(page.rows.size(),
                         commons::from_milliseconds(page.newest_milliseconds.value_or(start_ms)) -
                             plan.start);
    pause_after_page(pages.page_pause);
    // A row no symbol can be told from leaves nothing to confirm: no more
    // pages are asked.
    if (page.anonymous_row) break;
    const auto next = next_after(page, start_ms, end_ms, pages.page_rows);
    if (next == after_page::done) break;
    if (next == after_page::stuck) {
      paged.reached_end = false;
      break;
    }
    start_ms = *page.newest_milliseconds;
  }
  paged.confirmed = paged.rows.confirmed(std::chrono::system_clock::now());
  console::log(fmt::format("Confirmed {} of {} symbols from {} pages of every symbol",
                           paged.confirmed.size(), plan.in_window.size(), count));
  return paged;
}

/// Stores the rows of every confirmed symbol from its latest stored funding
/// to `end`, in one transaction: all of them or none.
void store_confirmed(const funding_api &api, dozozur::exchange exchange, Database &db,
                     const bulk_plan &plan, const paged_rows &paged, time_point end) {
  if (paged.confirmed.empty()) return;
  transaction open(db);
  for (const auto &symbol : paged.confirmed)
    store_funding_rows(open, exchange, paged.rows.rows(symbol), symbol,
                       {plan.in_window.at(symbol), end, true}, api.insert_location);
  open.commit();
}

} // namespace

std::optional<std::set<std::string>>
update_from_every_symbol(const funding_api &api, const every_symbol_pages &pages,
                         dozozur::exchange exchange, Database &db, const contract_list &selected,
                         fetch_progress &progress) {
  wanted_symbols latest;
  for (const auto &entry : selected) {
    const auto stored = db.get_fundings_range(exchange, entry.first).second;
    if (stored > time_point{}) latest.emplace(entry.first, stored);
  }
  if (latest.empty()) return std::nullopt;

  const auto now = std::chrono::system_clock::now();
  const auto plan = plan_bulk_update(latest, selected, now);
  std::set<std::string> one_by_one = plan.older_trading;
  std::set<std::string> left_alone;
  for (const auto &entry : latest)
    if (!plan.in_window.contains(entry.first) && !plan.older_trading.contains(entry.first))
      left_alone.insert(entry.first);
  if (!plan.in_window.empty()) {
    const auto paged = page_every_symbol(pages, plan, now, progress);
    store_confirmed(api, exchange, db, plan, paged, now);
    for (const auto &entry : plan.in_window)
      // Pages stopped short of now leave every symbol to be fetched on
      // from what they stored.
      if (!paged.reached_end || !paged.confirmed.contains(entry.first))
        one_by_one.insert(entry.first);
      else
        left_alone.insert(entry.first);
  }
  if (!one_by_one.empty())
    console::log(fmt::format("Fetching {} symbols one by one: {}", one_by_one.size(),
                             commons::join(one_by_one)));
  return left_alone;
}

} // namespace zolvan::fetcher
