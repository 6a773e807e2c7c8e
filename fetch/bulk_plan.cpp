/*
 * Holds the decisions of an update from shared pages, with no requests or storage of its own. The
 * plan's in_window symbols seed bulk_rows, each page is added there, and next_after then tells
 * whether to ask again. Once paging ends, confirmed picks the symbols whose rows may be stored.
 */
#include "fetch/bulk_plan.hpp"

#include <algorithm>

#include "commons/exception.hpp"
#include "fetch/stored_page.hpp"

namespace zolvan::fetcher {

bulk_plan plan_bulk_update(const wanted_symbols &latest, const contract_list &listed,
                           commons::time_point now) {
  commons::time_point oldest = commons::time_point::max();
  for (const auto &entry : latest)
    oldest = std::min(oldest, entry.second);
  // The later bound wins: latest times 8 and 73 hours ago give a start 72 hours ago, leaving the
  // second symbol out of the window.
  bulk_plan plan{std::max(oldest - std::chrono::seconds(1), now - BULK_DEPTH), {}, {}};
  for (const auto &[symbol, time] : latest) {
    if (time >= plan.start) {
      plan.in_window.emplace(symbol, time);
      continue;
    }
    // A symbol missing from the list counts as trading, so it is still fetched on its own.
    const auto entry = listed.find(symbol);
    const bool stopped = entry != listed.end() && entry->second.stopped;
    if (!stopped) plan.older_trading.insert(symbol);
  }
  return plan;
}

after_page next_after(const every_symbol_page &page, std::int64_t start_ms, std::int64_t end_ms,
                      std::size_t page_rows) {
  if (page.size < page_rows) return after_page::done;
  // A full page without a time to go on from cannot move on either.
  if (!page.newest_milliseconds || *page.newest_milliseconds <= start_ms) return after_page::stuck;
  // Past the end the venue ignored it: nothing asked for can follow.
  if (*page.newest_milliseconds > end_ms) return after_page::done;
  // The next page starts at this newest time, not after it, so rows of that instant can come
  // twice.
  return after_page::next;
}

void bulk_rows::add(const every_symbol_page &page) {
  anonymous_row_ = anonymous_row_ || page.anonymous_row;
  for (const auto &[symbol, row] : page.rows) {
    if (!latest_.contains(symbol)) continue;
    if (row)
      rows_[symbol].push_back(*row);
    else
      unreadable_.insert(symbol);
  }
}

std::set<std::string> bulk_rows::confirmed(commons::time_point now) const {
  std::set<std::string> confirmed;
  if (anonymous_row_) return confirmed;
  for (const auto &[symbol, brought] : rows_) {
    if (unreadable_.contains(symbol)) continue;
    const auto latest = latest_.at(symbol);
    // Without the stored funding among them, fundings could be missing between it and the rows
    // brought.
    if (std::none_of(brought.begin(), brought.end(), [&](const funding_row &row) {
          return round_to_second(row.milliseconds) == latest;
        }))
      continue;
    try {
      check_not_in_future(brought, now, "");
    } catch (const zolvan::exception &) {
      continue;
    }
    confirmed.insert(symbol);
  }
  return confirmed;
}

const std::vector<funding_row> &bulk_rows::rows(const std::string &symbol) const {
  // Shared, so that a symbol without rows can also be answered by reference.
  static const std::vector<funding_row> none;
  const auto found = rows_.find(symbol);
  return found == rows_.end() ? none : found->second;
}

} // namespace zolvan::fetcher
