#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commons/time_point.hpp"
#include "fetch/contract_list.hpp"
#include "fetch/every_symbol_page.hpp"
#include "fetch/funding_row.hpp"

// The rules of an update from pages of every symbol's fundings: which
// symbols it takes, when its pages are done, and which symbols they confirm.
namespace zolvan::fetcher {

/// How far back before now the pages of every symbol start at most: a
/// symbol whose latest funding is older is updated on its own, if at all.
inline constexpr std::chrono::hours BULK_DEPTH{72};

/// Which selected symbols an update from pages of every symbol takes.
struct bulk_plan {
  /// The pages' start; they end now.
  commons::time_point start;
  /// The symbols whose latest stored funding lies at or after the start,
  /// each with that time.
  wanted_symbols in_window;
  /// The symbols stored up to before the start that the list shows trading:
  /// fetched one by one. Those it shows stopped are not asked at all.
  std::set<std::string> older_trading;

  bool operator==(const bulk_plan &) const = default;
};

/// The plan for the symbols whose `latest` stored funding time is given (not
/// empty), `listed` telling whether each trades, at `now`. The pages start a
/// second before the oldest of those times (stored times are rounded to the
/// second: a row may lie just before), but no more than BULK_DEPTH before now.
bulk_plan plan_bulk_update(const wanted_symbols &latest, const contract_list &listed,
                           commons::time_point now);

/// What comes after a page of every symbol.
enum class after_page {
  next, // the next page, from the newest time received
  done, // the pages reached the end
  /// A full page that does not move on (more rows at one instant than a
  /// page holds): the pages stop short of the end for every symbol.
  stuck,
};

/// What follows `page`, asked from `start_ms` to `end_ms`, when a page holds
/// at most `page_rows` rows: done after a short page or one past the end.
after_page next_after(const every_symbol_page &page, std::int64_t start_ms, std::int64_t end_ms,
                      std::size_t page_rows);

/// The rows the pages brought of each symbol of a plan, and which symbols
/// they confirm.
class bulk_rows {
public:
  /// `latest`: each symbol's latest stored funding time.
  explicit bulk_rows(wanted_symbols latest) : latest_(std::move(latest)) {}

  void add(const every_symbol_page &page);

  /// The symbols whose latest stored funding time came back (rounded as
  /// stored), none of whose rows was unreadable or lay past `now` beyond the
  /// tolerance of a symbol's own page. None at all once a row came whose
  /// symbol could not be read: it may have been any one's.
  std::set<std::string> confirmed(commons::time_point now) const;

  /// The rows of `symbol` brought so far, in the pages' order.
  const std::vector<funding_row> &rows(const std::string &symbol) const;

private:
  wanted_symbols latest_;
  std::map<std::string, std::vector<funding_row>, std::less<>> rows_;
  std::set<std::string, std::less<>> unreadable_;
  bool anonymous_row_ = false;
};

} // namespace zolvan::fetcher
